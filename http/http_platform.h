#pragma once
// What the HTTPS client asks of the platform's TLS library.
typedef void CURL;

namespace http::platform {

// Whether the TLS connection of a transfer settled on HTTP/2 by ALPN; false
// for plain HTTP.
bool negotiatedHttp2(CURL* easy);

}  // namespace http::platform
