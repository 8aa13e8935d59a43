#pragma once
// Everything a port of the HTTPS client provides: its TLS library's part
// (http_openssl.cpp, http_schannel.cpp), the system's proxy settings
// (system_proxy_linux.cpp: none beside the variables; system_proxy_win32.cpp:
// WinHTTP) and the meaning of the system's socket error numbers
// (socket_errors_posix.cpp, socket_errors_win32.cpp).
#include <string>

#include "http/proxy.h"
#include "http/request_errors.h"

namespace http::platform {

// Sets how the server's certificate is trusted: the roots that decide and
// how revocation is checked.
void setTrust(CURL* easy);

// Whether the TLS connection of a transfer settled on HTTP/2 by ALPN; false
// for plain HTTP.
bool negotiatedHttp2(CURL* easy);

// Why the TLS library refused the server's certificate; asked once curl has
// ended a transfer with CURLE_PEER_FAILED_VERIFICATION.
CertificateFailure certificateFailure(CURL* easy);

// What a socket error number that curl reports (CURLINFO_OS_ERRNO) stands for.
SocketFailure socketFailure(long number);

// The current user's proxy settings; empty where the system has none.
SystemProxySettings systemProxySettings();

// Asks the setup script of `settings` (or the one that automatic detection
// finds) for the proxy of `url`.
ScriptAnswer proxyFromScript(const std::string& url, const SystemProxySettings& settings);

}  // namespace http::platform
