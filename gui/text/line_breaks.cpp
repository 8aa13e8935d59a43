#include "gui/text/line_breaks.h"

#include <algorithm>
#include <vector>

#include "gui/text/text_chars.h"
#include "gui/text/text_platform.h"

namespace gui::text {

namespace {

// A line longer than this many characters is cut whatever its width: only
// zero-width characters could make one, and no one reads such a line.
constexpr std::size_t kMaxLineChars = 10000;

struct Decoded {
  char32_t code;
  std::size_t at;
  float width;
};

// Break opportunities between decoded characters by the Unicode rules:
// allowed[k] tells whether a line may start at character k.
std::vector<bool> unicodeOpportunities(const std::vector<Decoded>& chars) {
  std::vector<char32_t> codes(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) codes[i] = chars[i].code;
  return platform::unicodeBreakOpportunities(codes);
}

}  // namespace

LineSpan breakLine(std::string_view text, std::size_t start, float wrapWidth, const AdvanceFn& advance) {
  // Decode what could make up this line and the word that follows it: up to
  // the line feed, or until twice the line's width is gathered.
  std::vector<Decoded> chars;
  bool hitNewline = false;
  std::size_t newlineAt = text.size();
  bool needsUnicodeRules = false;
  float gathered = 0;
  std::size_t at = start;
  while (at < text.size() && chars.size() < kMaxLineChars) {
    const Char c = decodeAt(text, at);
    if (c.code == '\n') {
      hitNewline = true;
      newlineAt = at;
      break;
    }
    const float w = c.code == '\r' ? 0.0f : advance(c.code);
    chars.push_back({c.code, at, w});
    needsUnicodeRules = needsUnicodeRules || breaksBetweenIdeographs(c.code) || isSouthEastAsian(c.code);
    gathered += w;
    at += c.length;
    if (gathered > 2 * wrapWidth + 1 && !isBlank(c.code)) break;
  }
  const std::size_t gatheredEnd = at;  // byte after the last decoded character
  const bool reachedEnd = !hitNewline && gatheredEnd >= text.size();

  const std::size_t count = chars.size();
  auto byteAt = [&](std::size_t k) { return k < count ? chars[k].at : gatheredEnd; };

  // Where a line may start inside this stretch.
  std::vector<bool> unicode;
  if (needsUnicodeRules) unicode = unicodeOpportunities(chars);
  auto opportunity = [&](std::size_t k) {
    if (k == 0 || k >= count) return false;
    const char32_t before = chars[k - 1].code, here = chars[k].code;
    if (isBlank(here)) return false;
    if (isBlank(before)) return true;
    if (continuesCluster(here) || bindsToNext(before)) return false;
    if (isSouthEastAsian(before) && isSouthEastAsian(here)) return true;
    if (!needsUnicodeRules) return false;
    return unicode[k] && (breaksBetweenIdeographs(before) || breaksBetweenIdeographs(here) ||
                          isSouthEastAsian(before) || isSouthEastAsian(here));
  };

  auto finish = [&](std::size_t endByte, std::size_t nextByte, bool last) {
    std::size_t shownEnd = endByte;
    while (shownEnd > start && (text[shownEnd - 1] == ' ' || text[shownEnd - 1] == '\t' || text[shownEnd - 1] == '\r'))
      --shownEnd;
    return LineSpan{start, shownEnd, nextByte, last};
  };

  float width = 0;
  std::size_t wordStart = 0;  // the latest opportunity, as a character index
  for (std::size_t k = 0; k < count; ++k) {
    const Decoded& c = chars[k];
    if (opportunity(k)) wordStart = k;
    if (isBlank(c.code)) {  // blanks may hang past the edge
      width += c.width;
      continue;
    }
    if (width + c.width > wrapWidth && k > 0) {
      // Does the word that does not fit fit on a line of its own?
      float wordWidth = 0;
      std::size_t w = wordStart;
      bool fits = true;
      for (; w < count; ++w) {
        if (w > wordStart && (opportunity(w) || isBlank(chars[w].code))) break;
        wordWidth += chars[w].width;
        if (wordWidth > wrapWidth) {
          fits = false;
          break;
        }
      }
      if (fits && w >= count && !hitNewline && !reachedEnd) fits = false;  // ran past what was gathered
      std::size_t cut = (fits && wordStart > 0) ? wordStart : k;
      // A cut where the line is full does not split a cluster.
      if (cut == k) {
        while (cut > 0 && (continuesCluster(chars[cut].code) || bindsToNext(chars[cut - 1].code))) --cut;
        if (cut == 0) {
          cut = k;
          while (cut < count && (continuesCluster(chars[cut].code) || bindsToNext(chars[cut - 1].code))) ++cut;
        }
      }
      std::size_t next = cut;
      while (next < count && isBlank(chars[next].code)) ++next;
      if (next >= count && hitNewline) return finish(byteAt(cut), newlineAt + 1, false);
      return finish(byteAt(cut), byteAt(next), !hitNewline && byteAt(next) >= text.size());
    }
    width += c.width;
  }
  if (hitNewline) return finish(newlineAt, newlineAt + 1, false);
  if (reachedEnd) return finish(text.size(), text.size(), true);
  // Only a flood of zero-width characters gets here: cut at a cluster edge.
  std::size_t cut = count;
  while (cut > 1 && (continuesCluster(chars[cut - 1].code) || bindsToNext(chars[cut - 2].code))) --cut;
  return finish(byteAt(cut), byteAt(cut), false);
}

float widestUnwrappedLine(std::string_view text, float cap, std::size_t maxBytes, const AdvanceFn& advance) {
  if (text.size() > maxBytes) return cap;
  float widest = 0;
  float width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Char c = decodeAt(text, at);
    at += c.length;
    if (c.code == '\n') {
      width = 0;
      continue;
    }
    if (c.code == '\r') continue;
    width += advance(c.code);
    // Trailing blanks do not count: measure up to the last non-blank.
    if (!isBlank(c.code)) widest = std::max(widest, width);
    if (widest > cap) return cap;
  }
  return widest;
}

}  // namespace gui::text
