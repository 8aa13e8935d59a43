#include "updater/utf8.h"

#include "gui/text_chars.h"

namespace utf8 {

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

Decoded decodeFirst(std::string_view text) {
  // One decoder in the program: the GUI's text reads an invalid byte as a
  // one-byte U+FFFD, which a real U+FFFD never is.
  const gui::text::Char c = gui::text::decodeAt(text, 0);
  if (c.code == 0xFFFD && c.length == 1) return {};
  return {c.code, c.length};
}

Decoded decodeLast(std::string_view text) {
  // Step back over at most three continuation bytes to the lead byte.
  std::size_t start = text.size() - 1;
  const std::size_t limit = text.size() >= 4 ? text.size() - 4 : 0;
  while (start > limit && isContinuation(static_cast<unsigned char>(text[start]))) --start;
  Decoded d = decodeFirst(text.substr(start));
  if (d.code == kInvalid || start + d.length != text.size()) return {};
  return d;
}

void append(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace utf8
