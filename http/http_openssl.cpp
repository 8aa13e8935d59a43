// OpenSSL is libcurl's TLS library here.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <string>

#include "http/http_platform.h"
#include "system/system.h"

namespace http::platform {

void setTrust(CURL* easy) {
  // The system's roots, or those that the standard variables name.
  const std::string certFile = sys::environment("SSL_CERT_FILE");
  const std::string certDir = sys::environment("SSL_CERT_DIR");
  if (!certFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, certFile.c_str());
  if (!certDir.empty()) curl_easy_setopt(easy, CURLOPT_CAPATH, certDir.c_str());
}

bool negotiatedHttp2(CURL* easy) {
  curl_tlssessioninfo* tls = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || !tls ||
      tls->backend != CURLSSLBACKEND_OPENSSL || !tls->internals)
    return false;
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(static_cast<SSL*>(tls->internals), &protocol, &length);
  return length == 2 && std::memcmp(protocol, "h2", 2) == 0;
}

CertificateFailure certificateFailure(CURL* easy) {
  long result = X509_V_OK;
  if (curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &result) != CURLE_OK) return CertificateFailure::Unknown;
  switch (result) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return CertificateFailure::UnknownAuthority;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return CertificateFailure::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CertificateFailure::NotYetValid;
    case X509_V_ERR_CERT_REVOKED:
      return CertificateFailure::Revoked;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return CertificateFailure::OtherHost;
    // curl matches the host name itself, after OpenSSL has passed the chain,
    // and a mismatch leaves the result where it stood before the handshake
    // (X509_V_ERR_UNSPECIFIED): a chain that fails has a reason of its own.
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
      return CertificateFailure::OtherHost;
    default:
      return CertificateFailure::Unknown;
  }
}

}  // namespace http::platform
