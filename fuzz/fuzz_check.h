#pragma once
// What the fuzz targets share: a failed invariant ends the run as a crash that
// libFuzzer saves, and a UTF-8 reader written apart from the system layer's characters.cpp so
// that the targets do not check the code with itself.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition, ...)                                         \
  do {                                                                     \
    if (!(condition)) {                                                    \
      std::fprintf(stderr, "invariant failed at %s:%d: %s\n", __FILE__,   \
                   __LINE__, #condition);                                  \
      std::fprintf(stderr, __VA_ARGS__);                                   \
      std::fputc('\n', stderr);                                            \
      std::abort();                                                        \
    }                                                                      \
  } while (0)

namespace fuzz {

constexpr char32_t kBad = 0xFFFFFFFF;

struct Char {
  char32_t code = kBad;  // kBad: not a well-formed sequence
  std::size_t length = 1;
};

// The well-formed UTF-8 sequence at the start of `text` (Unicode table 3-7).
inline Char firstChar(std::string_view text) {
  if (text.empty()) return {kBad, 0};
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead == 0xE0) length = 3, low = 0xA0;
  else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
  else if (lead == 0xED) length = 3, high = 0x9F;
  else if (lead >= 0xEE && lead <= 0xEF) length = 3;
  else if (lead == 0xF0) length = 4, low = 0x90;
  else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
  else if (lead == 0xF4) length = 4, high = 0x8F;
  else return {};
  if (text.size() < length) return {};
  if (b(1) < low || b(1) > high) return {};
  for (std::size_t i = 2; i < length; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return {};
  char32_t code = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (b(i) & 0x3F);
  return {code, length};
}

inline bool validUtf8(std::string_view text) {
  while (!text.empty()) {
    const Char c = firstChar(text);
    if (c.code == kBad) return false;
    text.remove_prefix(c.length);
  }
  return true;
}

inline std::string hexDump(std::string_view text, std::size_t limit = 200) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  if (text.size() > limit) out += "...";
  return out;
}

}  // namespace fuzz
