#pragma once
// Small UTF-8 helpers for the few places that look at characters.
#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Decoded {
  char32_t code = kInvalid;  // kInvalid for an ill-formed sequence
  std::size_t length = 1;    // bytes taken (1 for an ill-formed sequence)
};

// The character that starts `text` (text must not be empty).
Decoded decodeFirst(std::string_view text);
// The character that ends `text` (text must not be empty).
Decoded decodeLast(std::string_view text);

// Appends the UTF-8 form of a code point.
void append(std::string& out, char32_t code);

}  // namespace utf8
