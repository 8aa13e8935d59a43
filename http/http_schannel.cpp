// Schannel is libcurl's TLS library here.
#include <curl/curl.h>
#define SECURITY_WIN32
#include <windows.h>
#include <security.h>
#include <schannel.h>

#include <cstring>
#include <string>

#include "http/http_platform.h"
#include "system/system.h"

namespace http::platform {

namespace {

// Builds for the tests under Wine name a variable here (CMake option
// QUORLA_TEST_CA_FILE_ENV) whose CA file then replaces the certificate
// store: Wine's Schannel verifies nothing by itself. Empty in the shipped
// program.
constexpr const char kTestCaFileVariable[] = QUORLA_TEST_CA_FILE_VARIABLE;

}  // namespace

void setTrust(CURL* easy) {
  // The Windows certificate store alone decides: SSL_CERT_FILE and
  // SSL_CERT_DIR, often set for other tools, would hide the roots that
  // companies add to the store.
  if (kTestCaFileVariable[0] != '\0') {
    const std::string caFile = sys::environment(kTestCaFileVariable);
    if (!caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
  }
  // A certificate known to be revoked is refused; revocation servers that
  // cannot be reached (common behind company firewalls) are no refusal.
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
}

bool negotiatedHttp2(CURL* easy) {
  curl_tlssessioninfo* tls = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || !tls ||
      tls->backend != CURLSSLBACKEND_SCHANNEL || !tls->internals)
    return false;
  SecPkgContext_ApplicationProtocol protocol{};
  if (QueryContextAttributesW(static_cast<CtxtHandle*>(tls->internals), SECPKG_ATTR_APPLICATION_PROTOCOL,
                              &protocol) != SEC_E_OK)
    return false;
  return protocol.ProtoNegoStatus == SecApplicationProtocolNegotiationStatus_Success &&
         protocol.ProtocolIdSize == 2 && std::memcmp(protocol.ProtocolId, "h2", 2) == 0;
}

// curl keeps no verification result for Schannel: the refusal stands
// without its reason.
CertificateFailure certificateFailure(CURL*) { return CertificateFailure::Unknown; }

}  // namespace http::platform
