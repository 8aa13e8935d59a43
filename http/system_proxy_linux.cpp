// Linux has no system-wide proxy setting of its own: the proxy variables of
// the environment are all there is.
#include "http/http_platform.h"

namespace http::platform {

SystemProxySettings systemProxySettings() { return {}; }

ScriptAnswer proxyFromScript(const std::string&, const SystemProxySettings&) { return {}; }

}  // namespace http::platform
