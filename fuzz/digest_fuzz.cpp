// The integrity check over any digest file: trimSpace takes off white space at
// both ends and nothing else, and checkSHA256 on a fixed staged file accepts
// exactly its digest in any letter case and otherwise names both texts.
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "updater/installer.h"

namespace {

std::string stagedPath;
std::string stagedDigest;  // lower-case hex, computed here with OpenSSL directly

// Tab, LF, VT, FF, CR, space and the Unicode White_Space characters beyond
// ASCII (PropList.txt); not U+FEFF.
bool isWhiteSpace(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') return true;
  if (c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
      c == 0x3000)
    return true;
  return c >= 0x2000 && c <= 0x200A;
}

// The well-formed character that ends `text`, if there is one.
fuzz::Char lastChar(std::string_view text) {
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    const fuzz::Char c = fuzz::firstChar(text.substr(text.size() - length));
    if (c.code != fuzz::kBad && c.length == length) return c;
  }
  return {};
}

// `text` is nothing but white-space characters.
bool allWhiteSpace(std::string_view text) {
  while (!text.empty()) {
    const fuzz::Char c = fuzz::firstChar(text);
    if (c.code == fuzz::kBad || !isWhiteSpace(c.code)) return false;
    text.remove_prefix(c.length);
  }
  return true;
}

std::string asciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char path[] = "/tmp/quorla-digest-fuzz-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) std::abort();
  static const char content[] = "MZ stand-in for the staged Quorla.exe\n";
  if (write(fd, content, sizeof content - 1) != static_cast<ssize_t>(sizeof content - 1)) std::abort();
  close(fd);
  stagedPath = path;
  std::atexit([] { unlink(stagedPath.c_str()); });

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(content, sizeof content - 1, digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  for (unsigned i = 0; i < length; ++i) {
    stagedDigest += hex[digest[i] >> 4];
    stagedDigest += hex[digest[i] & 15];
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);

  // Trimming: a piece of the text, with only white space taken off.
  const std::string_view trimmed = trimSpace(file);
  FUZZ_CHECK(trimmed.empty() || (trimmed.data() >= file.data() &&
                                 trimmed.data() + trimmed.size() <= file.data() + file.size()),
             "not a piece of the input: %s", fuzz::hexDump(file).c_str());
  const std::size_t front = trimmed.empty() ? file.size() : static_cast<std::size_t>(trimmed.data() - file.data());
  const std::size_t back = trimmed.empty() ? 0 : file.size() - front - trimmed.size();
  if (!trimmed.empty()) {
    FUZZ_CHECK(allWhiteSpace(file.substr(0, front)), "took off more than white space: %s",
               fuzz::hexDump(file).c_str());
    FUZZ_CHECK(allWhiteSpace(file.substr(file.size() - back)), "took off more than white space at the end: %s",
               fuzz::hexDump(file).c_str());
    const fuzz::Char first = fuzz::firstChar(trimmed);
    const fuzz::Char last = lastChar(trimmed);
    FUZZ_CHECK(first.code == fuzz::kBad || !isWhiteSpace(first.code), "white space left in front: %s",
               fuzz::hexDump(file).c_str());
    FUZZ_CHECK(last.code == fuzz::kBad || !isWhiteSpace(last.code), "white space left at the end: %s",
               fuzz::hexDump(file).c_str());
  } else {
    FUZZ_CHECK(allWhiteSpace(file), "trimmed to nothing: %s", fuzz::hexDump(file).c_str());
  }
  FUZZ_CHECK(trimSpace(trimmed) == trimmed, "trimming twice takes more: %s", fuzz::hexDump(file).c_str());

  // The comparison: equal ignoring ASCII letter case, or the mismatch text.
  const std::string expected(trimmed);
  const MaybeError error = checkSHA256(stagedPath, expected);
  const bool same = expected.size() == 64 && asciiLower(expected) == stagedDigest;
  FUZZ_CHECK(same == !error, "%s for %s", error ? error->text.c_str() : "accepted", fuzz::hexDump(expected).c_str());
  if (error)
    FUZZ_CHECK(error->text == "хеш не совпал. Ожидали: " + expected + ", получили: " + stagedDigest,
               "mismatch text %s", fuzz::hexDump(error->text).c_str());
  return 0;
}
