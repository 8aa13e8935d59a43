#include "http/address.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "http/request_errors.h"
#include "system/characters.h"

namespace http {

std::string redacted(const std::string& url) {
  // curl takes one to three slashes after the scheme as the usual two.
  const std::size_t schemeEnd = url.find(':');
  if (schemeEnd == std::string::npos || url.find_first_of("/?#") < schemeEnd) return url;
  std::size_t authorityStart = schemeEnd + 1;
  while (authorityStart < url.size() && url[authorityStart] == '/') ++authorityStart;
  if (authorityStart == schemeEnd + 1) return url;
  const std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  const std::size_t at = url.rfind('@', authorityEnd == std::string::npos ? url.size() : authorityEnd);
  if (at == std::string::npos || at < authorityStart) return url;
  const std::size_t colon = url.find(':', authorityStart);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

// Such an address parses, as a relative one, and then has no protocol to
// fetch it with. Control characters, and a colon in the first segment, are
// left to the parser's refusal.
bool lacksScheme(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return false;
  std::size_t i = 0;
  if (!text.empty() && std::isalpha(static_cast<unsigned char>(text[0])))
    while (++i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' ||
                                 text[i] == '-' || text[i] == '.')) {
    }
  if (i > 0 && i < text.size() && text[i] == ':') return false;
  const std::size_t colon = text.find(':');
  return colon == std::string::npos || colon > text.find_first_of("/?#");
}

bool parseAddress(const std::string& text, const std::string* base, Address& out, std::string& cause) {
  // curl reads a C string: an address with a NUL byte in it (a \u0000 in the
  // release) would be cut short there and another address fetched. curl
  // refuses the other control characters as malformed input.
  if (text.find('\0') != std::string::npos) {
    cause = addressCause(CURLUE_MALFORMED_INPUT);
    return false;
  }
  CURLU* handle = curl_url();
  if (!handle) {
    cause = "out of memory";
    return false;
  }
  CURLUcode rc = CURLUE_OK;
  if (base) rc = curl_url_set(handle, CURLUPART_URL, base->c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_OK) rc = curl_url_set(handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  char* url = nullptr;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(handle, CURLUPART_URL, &url, 0);
  // curl decodes a percent-encoded host only after it has tried it as an
  // IPv4 number: "0x7f%2e1" is written back as "0x7f.1", which the next
  // reading (curl's own, when it connects) takes as 127.0.0.1. Reading the
  // address once more gives the form every later reading agrees with, so
  // that the host the proxy rules look at is the host connected to.
  if (rc == CURLUE_OK) rc = curl_url_set(handle, CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME);
  curl_free(url);
  url = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(handle, CURLUPART_URL, &url, 0);
  if (rc == CURLUE_OK) rc = curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0);
  if (rc == CURLUE_OK) {
    out.url = url;
    out.scheme = sys::asciiLowered(scheme);
    out.host.clear();
    out.port = 0;
    if (curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) out.host = host;
    if (out.host.size() > 1 && out.host.front() == '[' && out.host.back() == ']')
      out.host = out.host.substr(1, out.host.size() - 2);
    if (curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) out.port = std::atoi(port);
  } else {
    cause = addressCause(rc);
  }
  curl_free(url);
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(handle);
  return rc == CURLUE_OK;
}

std::string withoutUserInfo(const std::string& url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return url;
  const std::size_t authorityEnd = url.find_first_of("/?#", schemeEnd + 3);
  const std::size_t at = url.rfind('@', authorityEnd == std::string::npos ? url.size() : authorityEnd);
  if (at == std::string::npos || at < schemeEnd + 3) return url;
  return url.substr(0, schemeEnd + 3) + url.substr(at + 1);
}

}  // namespace http
