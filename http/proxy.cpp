/*
 * Picks the proxy, or none (empty string), for each request address. ProxyChooser::proxyFor tries,
 * in order: fixed loopback exclusions, the NO_PROXY list, the HTTPS_PROXY or HTTP_PROXY variable
 * for the target's scheme, then the system's settings. For the system's settings, the setup script
 * is asked first when one is configured or auto-detected; otherwise the fixed proxy list and its
 * bypass list are used. NO_PROXY entries match addresses by network prefix and names by domain
 * suffix, while system bypass lists use '*' wildcards with an optional scheme and port.
 */
#include "http/proxy.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "system/characters.h"
#include "system/system.h"

namespace http {

namespace {

// The list's entries, split at any of `separators`, empty ones left out.
std::vector<std::string> entries(const std::string& list, const char* separators) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Using <= lets the last entry be taken. Consecutive separators give empty spans, which are
  // skipped: "a,,b" split at "," gives {"a", "b"}.
  while (start <= list.size()) {
    std::size_t end = list.find_first_of(separators, start);
    if (end == std::string::npos) end = list.size();
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool parseIPv4(const std::string& text, std::array<std::uint8_t, 4>& out) {
  std::size_t part = 0, i = 0;
  while (part < 4) {
    std::size_t digits = 0;
    unsigned value = 0;
    // Reading stops at a fourth digit so that a part such as "1234" is rejected as too long.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[i++] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    out[part++] = static_cast<std::uint8_t>(value);
    if (part < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size();
}

// Groups before "::" go into head and those after it into tail; zeros fill the gap up to eight
// groups. For example, "fe80::1" gives head {fe80} and tail {1}, so the result is
// fe80,0,0,0,0,0,0,1.
bool parseIPv6(const std::string& text, std::array<std::uint8_t, 16>& out) {
  std::vector<std::uint16_t> head, tail;
  bool gap = false;
  std::size_t i = 0;
  if (text.compare(0, 2, "::") == 0) {
    gap = true;
    i = 2;
  }
  std::vector<std::uint16_t>* groups = gap ? &tail : &head;
  while (i < text.size()) {
    // An IPv4 address may end it.
    const std::size_t end = text.find(':', i);
    const std::string piece = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
    std::array<std::uint8_t, 4> v4{};
    if (end == std::string::npos && parseIPv4(piece, v4)) {
      groups->push_back(static_cast<std::uint16_t>(v4[0] << 8 | v4[1]));
      groups->push_back(static_cast<std::uint16_t>(v4[2] << 8 | v4[3]));
      i = text.size();
      break;
    }
    if (piece.empty() || piece.size() > 4) return false;
    unsigned value = 0;
    for (char c : piece) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                     ? c - '0'
                                                     : sys::asciiLower(c) - 'a' + 10);
    }
    groups->push_back(static_cast<std::uint16_t>(value));
    if (end == std::string::npos) {
      i = text.size();
    } else if (text.compare(end, 2, "::") == 0) {
      if (gap) return false;
      gap = true;
      groups = &tail;
      i = end + 2;
    } else {
      i = end + 1;
      if (i == text.size()) return false;  // a trailing single colon
    }
  }
  const std::size_t count = head.size() + tail.size();
  // A gap must stand for at least one zero group, so at most seven groups may be written; without
  // a gap, exactly eight are needed.
  if (gap ? count > 7 : count != 8) return false;
  std::vector<std::uint16_t> all = head;
  all.resize(8 - tail.size(), 0);
  all.insert(all.end(), tail.begin(), tail.end());
  for (std::size_t g = 0; g < 8; ++g) {
    out[2 * g] = static_cast<std::uint8_t>(all[g] >> 8);
    out[2 * g + 1] = static_cast<std::uint8_t>(all[g] & 0xff);
  }
  return true;
}

// Whether the first `bits` bits agree; 0 bits: all of them must.
template <std::size_t N>
bool samePrefix(const std::array<std::uint8_t, N>& a, const std::array<std::uint8_t, N>& b, unsigned bits) {
  // Zero bits (no "/bits" given) or too many bits means the whole address must match. With 12 bits
  // on IPv4, the first byte is compared whole and the second under the mask 0xf0.
  if (bits == 0 || bits > 8 * N) bits = 8 * N;
  for (std::size_t i = 0; bits > 0; ++i) {
    const unsigned take = bits < 8 ? bits : 8;
    const std::uint8_t mask = static_cast<std::uint8_t>(0xff << (8 - take));
    if ((a[i] & mask) != (b[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

// One entry of a NO_PROXY list against an address: "net" or "net/bits".
template <std::size_t N, typename Parse>
bool addressInEntry(const std::array<std::uint8_t, N>& address, std::string entry, Parse parse) {
  unsigned bits = 0;
  const std::size_t slash = entry.find('/');
  if (slash != std::string::npos) {
    bits = static_cast<unsigned>(std::atoi(entry.c_str() + slash + 1));
    if (bits > 8 * N) return false;
    entry.resize(slash);
  }
  std::array<std::uint8_t, N> net{};
  return parse(entry, net) && samePrefix(address, net, bits);
}

// Whether `host` matches `pattern`, in which '*' stands for any run of
// characters; letter case aside.
bool wildcardMatch(const std::string& pattern, const std::string& host) {
  // On a mismatch, the last '*' takes one more host character and matching resumes after it. For
  // "*.corp" against "a.b.corp", the star grows to "a.b" before ".corp" matches. "*.corp" does not
  // match "corp", because the '.' is never consumed.
  std::size_t p = 0, h = 0, starP = std::string::npos, starH = 0;
  while (h < host.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starH = h;
    } else if (p < pattern.size() && sys::asciiLower(pattern[p]) == sys::asciiLower(host[h])) {
      ++p;
      ++h;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      h = ++starH;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Splits "host:port" ("[v6]:port"); port is empty when none is given.
std::pair<std::string, std::string> splitHostPort(const std::string& text) {
  // A port counts only after "]:" with at least one character following. An unclosed bracket
  // returns the whole text as the host. A bare IPv6 text with several colons is all host: "::1"
  // gives {"::1", ""}.
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) return {text, ""};
    const std::string rest = text.substr(close + 1);
    return {text.substr(1, close - 1), rest.size() > 1 && rest[0] == ':' ? rest.substr(1) : ""};
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || text.find(':') != colon) return {text, ""};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

// The address that a setup script is asked about: scheme, host and port
// alone, so that no user name, password or path reaches the script.
std::string scriptAddress(const Address& target) {
  const bool v6 = target.host.find(':') != std::string::npos;
  const bool defaultPort = target.port == (target.scheme == "https" ? 443 : 80);
  return target.scheme + "://" + (v6 ? "[" + target.host + "]" : target.host) +
         (defaultPort ? "" : ":" + std::to_string(target.port)) + "/";
}

}  // namespace

// The upper-case name wins; the lower-case one is read only when the upper one is unset or empty.
ProxyVariables proxyVariablesFromEnvironment() {
  auto firstSet = [](const char* upper, const char* lower) {
    std::string value = sys::environment(upper);
    return value.empty() ? sys::environment(lower) : value;
  };
  return {firstSet("HTTPS_PROXY", "https_proxy"), firstSet("HTTP_PROXY", "http_proxy"),
          firstSet("NO_PROXY", "no_proxy")};
}

// Only a list that is exactly "*" bypasses everything. Names lose a trailing dot, and entries lose
// both a trailing and a leading dot, so "corp" and ".corp" both match "corp" and "a.corp".
bool namedInNoProxy(const std::string& host, const std::string& list) {
  if (host.empty() || list.empty()) return false;
  if (list == "*") return true;
  std::array<std::uint8_t, 4> v4{};
  std::array<std::uint8_t, 16> v6{};
  const bool isV4 = parseIPv4(host, v4);
  const bool isV6 = !isV4 && parseIPv6(host, v6);
  std::string name = host;
  if (!isV4 && !isV6 && name.back() == '.') name.pop_back();
  for (std::string entry : entries(list, ", \t")) {
    if (isV4) {
      if (addressInEntry(v4, entry, parseIPv4)) return true;
    } else if (isV6) {
      if (addressInEntry(v6, entry, parseIPv6)) return true;
    } else {
      if (entry.back() == '.') entry.pop_back();
      if (!entry.empty() && entry[0] == '.') entry.erase(0, 1);
      if (entry.empty() || entry.size() > name.size()) continue;
      const std::size_t start = name.size() - entry.size();
      // The dot check keeps "corp" from matching "acorp".
      if (sys::equalsIgnoringAsciiCase(name.substr(start), entry) && (start == 0 || name[start - 1] == '.')) return true;
    }
  }
  return false;
}

bool namedInBypassList(const Address& target, const std::string& list) {
  for (std::string entry : entries(list, "; \t\r\n,")) {
    if (entry == "<local>") {
      if (target.host.find_first_of(".:") == std::string::npos) return true;
      continue;
    }
    const std::size_t schemeEnd = entry.find("://");
    if (schemeEnd != std::string::npos) {
      if (!sys::equalsIgnoringAsciiCase(entry.substr(0, schemeEnd), target.scheme)) continue;
      entry.erase(0, schemeEnd + 3);
    }
    auto [host, port] = splitHostPort(entry);
    if (!port.empty() && port != "*" && port != std::to_string(target.port)) continue;
    if (wildcardMatch(host, target.host)) return true;
  }
  return false;
}

std::string systemProxyForScheme(const std::string& list, const std::string& scheme) {
  std::string forScheme, forAll;
  for (const std::string& entry : entries(list, "; \t\r\n")) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      if (forAll.empty()) forAll = entry;
    } else if (forScheme.empty() && sys::equalsIgnoringAsciiCase(entry.substr(0, equals), scheme)) {
      forScheme = entry.substr(equals + 1);
    }
  }
  std::string chosen = forScheme.empty() ? forAll : forScheme;
  if (chosen.empty() || sys::equalsIgnoringAsciiCase(chosen, "DIRECT")) return "";
  std::string proxyScheme = "http";
  const std::size_t schemeEnd = chosen.find("://");
  if (schemeEnd != std::string::npos) {
    proxyScheme = chosen.substr(0, schemeEnd);
    chosen.erase(0, schemeEnd + 3);
  }
  while (!chosen.empty() && chosen.back() == '/') chosen.pop_back();
  // The system's default port, not curl's (1080).
  if (splitHostPort(chosen).second.empty()) chosen += sys::equalsIgnoringAsciiCase(proxyScheme, "https") ? ":443" : ":80";
  return proxyScheme + "://" + chosen;
}

ProxyChooser::ProxyChooser(ProxyVariables variables, SystemProxySettings system, ScriptLookup script)
    : variables_(std::move(variables)), system_(std::move(system)), script_(std::move(script)) {}

std::string ProxyChooser::proxyFor(const Address& target) {
  // Loopback is never proxied, whatever the variables say.
  if (namedInNoProxy(target.host, "localhost,127.0.0.0/8,::1")) return "";
  if (namedInNoProxy(target.host, variables_.noProxy)) return "";
  const std::string& variable = target.scheme == "https" ? variables_.https : variables_.http;
  if (!variable.empty()) return variable;
  return fromSystem(target);
}

std::string ProxyChooser::fromSystem(const Address& target) {
  // Any answer other than Direct or Proxy sets scriptUnavailable_, so the script is never asked
  // again by this chooser and the fixed settings serve from then on.
  if (!scriptUnavailable_ && script_ && (system_.autoDetect || !system_.scriptUrl.empty())) {
    const ScriptAnswer answer = script_(scriptAddress(target));
    if (answer.kind == ScriptAnswer::Kind::Direct) return "";
    if (answer.kind == ScriptAnswer::Kind::Proxy) {
      if (namedInBypassList(target, answer.bypass)) return "";
      return systemProxyForScheme(answer.proxies, target.scheme);
    }
    // Without a script the fixed settings serve, as they do for the system.
    scriptUnavailable_ = true;
  }
  // The fixed proxy applies unless its own bypass list names the target.
  if (system_.proxy.empty() || namedInBypassList(target, system_.bypass)) return "";
  return systemProxyForScheme(system_.proxy, target.scheme);
}

}  // namespace http
