#pragma once
// What the HTTPS client asks of the platform: its TLS library (one file per
// library) and the system's proxy settings (one file per system).
#include <string>

#include "http/proxy.h"

typedef void CURL;

namespace http::platform {

// Sets how the server's certificate is trusted: the roots that decide and
// how revocation is checked.
void setTrust(CURL* easy);

// Whether the TLS connection of a transfer settled on HTTP/2 by ALPN; false
// for plain HTTP.
bool negotiatedHttp2(CURL* easy);

// The current user's proxy settings; empty where the system has none.
SystemProxySettings systemProxySettings();

// Asks the setup script of `settings` (or the one that automatic detection
// finds) for the proxy of `url`.
ScriptAnswer proxyFromScript(const std::string& url, const SystemProxySettings& settings);

}  // namespace http::platform
