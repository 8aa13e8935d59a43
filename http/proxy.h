#pragma once
// Which proxy, if any, carries a request. The proxy variables of the
// environment come first; where none of them applies, the system's settings
// decide (on Windows the current user's: a fixed proxy with a bypass list, a
// setup script, automatic detection). Loopback addresses are always reached
// directly.
#include <functional>
#include <string>

#include "http/address.h"

namespace http {

// The proxy variables, read once at the client's first request.
struct ProxyVariables {
  std::string https;    // HTTPS_PROXY, else https_proxy
  std::string http;     // HTTP_PROXY, else http_proxy
  std::string noProxy;  // NO_PROXY, else no_proxy
};
ProxyVariables proxyVariablesFromEnvironment();

// The current user's proxy settings as the system keeps them; all empty where
// the system has none.
struct SystemProxySettings {
  bool autoDetect = false;
  std::string scriptUrl;  // the setup script's address
  // Proxies in the system's notation: "host:port" for every scheme, or
  // per scheme, "http=host:port;https=host:port".
  std::string proxy;
  // Hosts reached directly: "*.corp.example;10.*;<local>" (<local>: any
  // host name without a dot).
  std::string bypass;
};

// What the setup script (or the one that automatic detection finds) says
// for an address.
struct ScriptAnswer {
  enum class Kind { Unavailable, Direct, Proxy };
  Kind kind = Kind::Unavailable;
  std::string proxies;  // Kind::Proxy: "host:port;host2:port", DIRECT allowed
  std::string bypass;   // rarely given; same notation as the settings'
};
using ScriptLookup = std::function<ScriptAnswer(const std::string& url)>;

class ProxyChooser {
 public:
  ProxyChooser(ProxyVariables variables, SystemProxySettings system, ScriptLookup script);

  // The proxy for one request, as curl takes it; empty for a direct
  // connection. The script is asked at most once per request, and no more
  // once it has been found unavailable.
  std::string proxyFor(const Address& target);

 private:
  std::string fromSystem(const Address& target);

  ProxyVariables variables_;
  SystemProxySettings system_;
  ScriptLookup script_;
  bool scriptUnavailable_ = false;
};

// Whether a NO_PROXY list names `host` (as curl reads such a list: "*"
// alone names every host; a domain names its subdomains; addresses may carry
// a prefix length).
bool namedInNoProxy(const std::string& host, const std::string& list);

// Whether the system's bypass list names the target.
bool namedInBypassList(const Address& target, const std::string& list);

// The entry of a system proxy list that serves `scheme`, as curl takes it
// ("http://host:port"); empty when none does or the first choice is DIRECT.
std::string systemProxyForScheme(const std::string& list, const std::string& scheme);

}  // namespace http
