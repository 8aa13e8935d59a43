// Schannel is libcurl's TLS library here.
#include <curl/curl.h>
#define SECURITY_WIN32
#include <windows.h>
#include <security.h>
#include <schannel.h>

#include <cstring>

#include "http/http_platform.h"

namespace http::platform {

// Queries Schannel's security context, which curl exposes for the connection, for the ALPN result;
// a failed lookup, another backend or a failed query all count as no HTTP/2.
bool negotiatedHttp2(CURL* easy) {
  curl_tlssessioninfo* tls = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || !tls ||
      tls->backend != CURLSSLBACKEND_SCHANNEL || !tls->internals)
    return false;
  SecPkgContext_ApplicationProtocol protocol{};
  if (QueryContextAttributesW(static_cast<CtxtHandle*>(tls->internals), SECPKG_ATTR_APPLICATION_PROTOCOL,
                              &protocol) != SEC_E_OK)
    return false;
  // Only a successful negotiation whose protocol ID is exactly the two bytes "h2" counts; the ID
  // is not NUL-terminated.
  return protocol.ProtoNegoStatus == SecApplicationProtocolNegotiationStatus_Success &&
         protocol.ProtocolIdSize == 2 && std::memcmp(protocol.ProtocolId, "h2", 2) == 0;
}

}  // namespace http::platform
