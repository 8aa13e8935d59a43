#pragma once
// Characters, the one place for each of their forms: UTF-8 decoded and
// encoded, UTF-16 code units, and the case of ASCII letters. The updater and
// the GUI's text code both build on these.
#include <cstddef>
#include <string>
#include <string_view>

namespace sys {

namespace utf8 {

constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Decoded {
  char32_t code = kInvalid;  // kInvalid for an ill-formed sequence
  std::size_t length = 1;    // bytes taken (1 for an ill-formed sequence)
};

// The character that starts `text` (text must not be empty). Overlong forms,
// surrogates, code points beyond U+10FFFF and sequences cut short are
// ill-formed.
Decoded decodeFirst(std::string_view text);
// The character that ends `text` (text must not be empty).
Decoded decodeLast(std::string_view text);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append(std::string& out, char32_t code);

}  // namespace utf8

namespace utf16 {

constexpr bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code point of a surrogate pair.
constexpr char32_t combine(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

struct Units {
  char16_t unit[2] = {};
  std::size_t count = 0;
};

// The UTF-16 code units of a code point: a surrogate pair beyond U+FFFF.
// Surrogates and values beyond U+10FFFF, which no text holds, become U+FFFD.
Units encode(char32_t code);

}  // namespace utf16

// ASCII letter case: 'A' to 'Z' and 'a' to 'z' only, whatever the locale.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char32_t asciiLower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
std::string asciiLowered(std::string text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);

}  // namespace sys
