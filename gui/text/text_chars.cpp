/*
 * Decodes UTF-8 one character at a time and answers the character questions that line breaking,
 * shaping and font choice ask, from fixed code point ranges and from HarfBuzz's default Unicode
 * data.
 */
#include "gui/text/text_chars.h"

#include <hb.h>

#include "system/characters.h"

namespace gui::text {

Char decodeAt(std::string_view text, std::size_t at) {
  const sys::utf8::Decoded d = sys::utf8::decodeFirst(text.substr(at));
  // An invalid sequence reads as U+FFFD one byte long, so the caller steps a single byte and picks
  // up again at the next one.
  if (d.code == sys::utf8::kInvalid) return {0xFFFD, 1};
  return {d.code, d.length};
}

char32_t displayed(char32_t code) {
  if (code == '\t') return ' ';
  // C0 controls map onto Control Pictures by adding their code to U+2400, so 0x07 becomes U+2407;
  // DEL has its own picture at U+2421.
  if (code < 0x20) return 0x2400 + code;
  if (code == 0x7F) return 0x2421;
  if (code >= 0x80 && code < 0xA0) return 0xFFFD;
  // The mask catches the last two code points of every plane: 0x1FFFE and 0x1FFFF both give 0xFFFE
  // under it.
  if ((code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE) return 0xFFFD;
  return code;
}

bool isBlank(char32_t code) { return code == ' ' || code == '\t' || code == 0x3000; }

bool breaksBetweenIdeographs(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FDF) ||    // CJK radicals, Kangxi
         (c >= 0x3000 && c <= 0x33FF) ||    // CJK punctuation, kana, Bopomofo, compatibility
         (c >= 0x3400 && c <= 0x4DBF) ||    // Extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||    // unified ideographs
         (c >= 0xA000 && c <= 0xA4CF) ||    // Yi
         (c >= 0xF900 && c <= 0xFAFF) ||    // compatibility ideographs
         (c >= 0xFE30 && c <= 0xFE4F) ||    // CJK compatibility forms
         (c >= 0xFF00 && c <= 0xFFEF) ||    // full-width and half-width forms
         (c >= 0x1B000 && c <= 0x1B16F) ||  // kana supplement and extensions
         (c >= 0x20000 && c <= 0x3FFFF);    // supplementary ideographic planes
}

bool isSouthEastAsian(char32_t c) {
  return (c >= 0x0E00 && c <= 0x0EFF) ||  // Thai, Lao
         (c >= 0x1000 && c <= 0x109F) ||  // Myanmar
         (c >= 0x1780 && c <= 0x17FF) ||  // Khmer
         (c >= 0x19E0 && c <= 0x19FF) ||  // Khmer symbols
         (c >= 0x1A20 && c <= 0x1AAF) ||  // Tai Tham
         (c >= 0xA9E0 && c <= 0xA9FF) ||  // Myanmar extended B
         (c >= 0xAA60 && c <= 0xAADF);    // Myanmar extended A, Tai Viet
}

bool isDefaultIgnorable(char32_t c) {
  return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x180B && c <= 0x180F) ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0xE0000 && c <= 0xE0FFF);
}

bool continuesCluster(char32_t c) {
  // The joiner and variation selectors are caught by range before HarfBuzz's general category is
  // asked; any of the three mark categories counts.
  if (c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF)) return true;
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

bool bindsToNext(char32_t c) {
  if (c == 0x200D) return true;
  // These vowels come before their consonant in the text, so a line must not end right after one.
  if ((c >= 0x0E40 && c <= 0x0E44) || (c >= 0x0EC0 && c <= 0x0EC4)) return true;  // Thai, Lao leading vowels
  // Below U+0300 only the joiner binds; from there on, a virama combining class in HarfBuzz's data
  // decides.
  return c >= 0x0300 && hb_unicode_combining_class(hb_unicode_funcs_get_default(), c) == HB_UNICODE_COMBINING_CLASS_VIRAMA;
}

}  // namespace gui::text
