// OpenSSL is libcurl's TLS library here.
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstring>

#include "http/http_platform.h"

namespace http::platform {

// Finds HTTP/2 by reading the ALPN protocol OpenSSL selected; a failed lookup, no session (plain
// HTTP) or another TLS backend all count as no HTTP/2.
bool negotiatedHttp2(CURL* easy) {
  curl_tlssessioninfo* tls = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || !tls ||
      tls->backend != CURLSSLBACKEND_OPENSSL || !tls->internals)
    return false;
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(static_cast<SSL*>(tls->internals), &protocol, &length);
  // The selected protocol is not NUL-terminated, so length and bytes are compared.
  return length == 2 && std::memcmp(protocol, "h2", 2) == 0;
}

}  // namespace http::platform
