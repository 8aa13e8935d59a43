#pragma once
// Addresses as the client reads them: parsed and resolved by curl's URL
// parser, checked for a scheme, and shown in error texts without a password.
#include <string>

namespace http {

// A parsed absolute address.
struct Address {
  std::string url;     // as curl writes it back
  std::string scheme;  // lower case
  std::string host;    // as in the address, IPv6 without brackets
  int port = 0;        // the scheme's port when the address names none
};

// An address as error texts show it: a password in it is replaced by "***".
std::string redacted(const std::string& url);

// Whether the text has no scheme at all ("download/Quorla.exe").
bool lacksScheme(const std::string& text);

// Parses `text`, resolved against `base` when that is given. Fills `cause`
// (in the client's own words) on failure.
bool parseAddress(const std::string& text, const std::string* base, Address& out, std::string& cause);

// The address with its user name and password removed, for a Referer.
std::string withoutUserInfo(const std::string& url);

}  // namespace http
