// OpenSSL is libcurl's TLS library here.
#include <curl/curl.h>
#include <openssl/ssl.h>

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

}  // namespace http::platform
