#pragma once
// Where the lines of a wrapped text end. Latin, Greek, Cyrillic and the
// other scripts written with blanks break after blanks only; text written
// without blanks (Chinese, Japanese, Thai...) also breaks where the Unicode
// line-breaking rules allow it; and a word wider than a whole line (a hash,
// an address) is cut where the line is full rather than pushed onto a line
// of its own first, without splitting a cluster.
//
// Lines are found one at a time from a known line start, so a text of any
// length costs only the lines that are asked for.
#include <cstddef>
#include <functional>
#include <string_view>

namespace gui::text {

struct LineSpan {
  std::size_t begin = 0;  // first byte of the line
  std::size_t end = 0;    // end of what is shown: trailing blanks and CR left out
  std::size_t next = 0;   // where the next line starts
  bool last = false;      // the text ends with this line
};

// The width of a character, in the unit of wrapWidth.
using AdvanceFn = std::function<float(char32_t)>;

// The line that starts at byte `start` (a line start: 0, the byte after a
// line feed, or the `next` of the line before). A line feed always ends a
// line; a text that ends with one ends with an empty line.
LineSpan breakLine(std::string_view text, std::size_t start, float wrapWidth, const AdvanceFn& advance);

// The widest line of the text set without wrapping, looking at no more than
// `maxBytes` bytes and stopping as soon as a line is wider than `cap`.
// Returns `cap` when the text is longer than maxBytes.
float widestUnwrappedLine(std::string_view text, float cap, std::size_t maxBytes, const AdvanceFn& advance);

}  // namespace gui::text
