#pragma once
// The characters of a text as the dialog's text code sees them: UTF-8
// decoded with each invalid byte read as U+FFFD (so every byte belongs to
// exactly one character), and the few properties that line breaking and font
// choice ask about.
#include <cstddef>
#include <string_view>

namespace gui::text {

struct Char {
  char32_t code = 0xFFFD;
  std::size_t length = 1;  // bytes, at least 1
};

// The character that starts at byte `at` (at < text.size()).
Char decodeAt(std::string_view text, std::size_t at);

// The character drawn for a character of the text: control characters as
// their Control Pictures (a digest file may hold anything), C1 controls and
// noncharacters as U+FFFD; a tab is drawn as blank space.
char32_t displayed(char32_t code);

// Space, tab and the ideographic space: where Latin-style text breaks.
bool isBlank(char32_t code);
// Scripts written without blanks between words, whose break opportunities
// come from the Unicode line-breaking rules: Han, kana, Bopomofo, Yi, CJK
// punctuation and full-width forms.
bool breaksBetweenIdeographs(char32_t code);
// South-East Asian scripts (Thai, Lao, Khmer, Myanmar...): no blanks between
// words either; without a word dictionary they break between clusters.
bool isSouthEastAsian(char32_t code);
// A character that belongs to the one before it (a combining mark, a joiner,
// a variation selector): never the first of a line, never a font of its own.
bool continuesCluster(char32_t code);
// A character after which a cluster goes on (a virama, a joiner, a Thai or
// Lao vowel written before its consonant).
bool bindsToNext(char32_t code);
// Invisible formatting characters (joiners, bidi controls, variation
// selectors): they never ask for a font of their own.
bool isDefaultIgnorable(char32_t code);

}  // namespace gui::text
