// Redirect addresses and download addresses as the HTTPS client handles them:
// the Location header's value as the header callback takes it, its resolution
// against the current address, the scheme check's input, and the two places
// where an address leaves the client (error texts and the Referer). Built with
// the client's two files compiled in, since the header callback is private to
// curl_transfer.cpp.
//
// The first byte of an input picks the current address; the rest is the value.
#include "http/curl_transfer.cpp"
#include "http/http_curl.cpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"

namespace {

const char* const kBases[] = {
    "https://api.github.com/repos/dorvak/quorla/releases/latest",
    "http://127.0.0.1:8080/a/b/c?x=1#top",
    "https://user:secret@objects.example:8443/dl/Quorla.exe",
    "http://[::1]:80/",
};

// A part of an address as curl reads it; empty when absent or unparsable.
std::string urlPart(const std::string& url, CURLUPart part) {
  std::string out;
  CURLU* handle = curl_url();
  char* value = nullptr;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(handle, part, &value, 0) == CURLUE_OK && value)
    out = value;
  curl_free(value);
  curl_url_cleanup(handle);
  return out;
}

// The password of `url`, when curl finds one that occurs nowhere else in it.
std::string soleOccurringPassword(const std::string& url) {
  const std::string password = urlPart(url, CURLUPART_PASSWORD);
  if (password.size() < 2 || password == "***") return "";
  // Compare against the raw text: only a password written plainly counts.
  const std::size_t at = url.find(password);
  if (at == std::string::npos || url.find(password, at + 1) != std::string::npos) return "";
  return password;
}

void checkHidesPassword(const std::string& url) {
  if (url.find('\0') != std::string::npos) return;  // curl would read less of it than there is
  const std::string password = soleOccurringPassword(url);
  if (password.empty()) return;
  const std::string shown = http::redacted(url);
  std::string unmasked = shown;  // the mask itself may spell the password's stars
  for (std::size_t at; (at = unmasked.find(":***@")) != std::string::npos;) unmasked.replace(at, 5, ":@");
  FUZZ_CHECK(unmasked.find(password) == std::string::npos, "password shown: %s -> %s",
             fuzz::hexDump(url).c_str(), fuzz::hexDump(shown).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string base = kBases[data[0] % (sizeof kBases / sizeof *kBases)];
  const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);

  // The header callback takes the value without the blanks around it.
  {
    http::Transfer transfer;
    std::string line = "Location:" + value + "\r\n";
    http::onHeader(line.data(), 1, line.size(), &transfer);
    std::string_view expected = value;
    while (!expected.empty() && (expected.front() == ' ' || expected.front() == '\t')) expected.remove_prefix(1);
    while (!expected.empty() && (expected.back() == ' ' || expected.back() == '\t' || expected.back() == '\r' ||
                                 expected.back() == '\n'))
      expected.remove_suffix(1);
    FUZZ_CHECK(transfer.location == expected, "Location taken as %s", fuzz::hexDump(transfer.location).c_str());
  }

  // Both ways an address is parsed: a redirect against the current address,
  // and a download address from the release on its own.
  for (const std::string* against : {&base, static_cast<const std::string*>(nullptr)}) {
    http::Address next;
    std::string cause;
    if (!http::parseAddress(value, against, next, cause)) {
      FUZZ_CHECK(!cause.empty(), "no cause for %s", fuzz::hexDump(value).c_str());
      // Every refusal that an address can meet has a cause of its own words.
      FUZZ_CHECK(cause.find("curl URL error") == std::string::npos, "%s for %s", cause.c_str(),
                 fuzz::hexDump(value).c_str());
      continue;
    }
    // What is requested is what was given: nothing of it may be dropped.
    FUZZ_CHECK(value.find('\0') == std::string::npos, "address with a NUL byte accepted as %s: %s",
               fuzz::hexDump(next.url).c_str(), fuzz::hexDump(value).c_str());
    FUZZ_CHECK(!next.scheme.empty(), "no scheme: %s", fuzz::hexDump(next.url).c_str());
    for (char c : next.scheme) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), "scheme not lower case: %s", next.scheme.c_str());
    FUZZ_CHECK(next.url.size() > next.scheme.size() && next.url[next.scheme.size()] == ':',
               "address %s does not start with its scheme %s", fuzz::hexDump(next.url).c_str(), next.scheme.c_str());

    // Only these are ever requested; curl refuses some of the others (file:
    // with a host) once written back, which does not matter here.
    if (next.scheme != "http" && next.scheme != "https") continue;

    // The address as curl wrote it back reads the same once more: the next
    // hop, the error text and the Referer all name one address.
    http::Address again;
    FUZZ_CHECK(http::parseAddress(next.url, nullptr, again, cause) && again.url == next.url,
               "%s reads back as %s", fuzz::hexDump(next.url).c_str(), fuzz::hexDump(again.url).c_str());

    checkHidesPassword(next.url);
    const std::string referer = http::withoutUserInfo(next.url);
    FUZZ_CHECK(urlPart(referer, CURLUPART_USER).empty() && urlPart(referer, CURLUPART_PASSWORD).empty(),
               "Referer keeps user info: %s", fuzz::hexDump(referer).c_str());
  }
  // Error texts show the address as it was given.
  checkHidesPassword(value);
  const Error error = http::requestError(value, "cause");
  FUZZ_CHECK(error.text.rfind("Get \"", 0) == 0, "error text %s", fuzz::hexDump(error.text).c_str());
  return 0;
}
