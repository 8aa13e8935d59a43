/*
 * Keeps a deque of consecutive wrapped lines (the chain), the index of its top line and a pixel
 * offset. The constructor lays out the first line and, for a text of at most 64 KiB, every line.
 * Otherwise scrollBy grows the chain at either end as the view reaches it: extendForward appends
 * and extendBackward prepends. scrollTo to a byte outside the chain rebuilds it through
 * startChainAt. Every change to the top or the offset ends in clampAndMeasure, which fills the
 * view, keeps the text's end at the view's bottom, and recomputes the scroll bar by lines when
 * exact and by bytes otherwise.
 */
#include "gui/text/text_pager.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "gui/text/text_layout.h"

namespace gui::text {

namespace {

// A text up to this size is laid out whole at once (a few milliseconds).
constexpr std::size_t kWholeTextBytes = 64 * 1024;
// How far back a line start is looked for before the text is entered at a blank.
constexpr std::size_t kLookBackBytes = 64 * 1024;
// How far ahead a blank is looked for when entering a paragraph in its middle.
constexpr std::size_t kBlankSearchBytes = 4 * 1024;

// UTF-8 continuation bytes look like 10xxxxxx; an entry moved past them starts on a character's
// lead byte.
bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Lays out the lines from `entry` up to `stop`; the line that reaches past
// `stop` ends there.
std::vector<PagedLine> linesBetween(std::string_view text, std::size_t entry, std::size_t stop,
                                   bool rightToLeft, float wrapWidth, const AdvanceFn& advance) {
  // Lines handed back here must meet the chain's old first line exactly, so that no byte ends up
  // on two lines.
  std::vector<PagedLine> lines;
  std::size_t at = entry;
  while (at < stop) {
    PagedLine line{breakLine(text, at, wrapWidth, advance), rightToLeft};
    // A line that ends the text or runs past `stop` is cut at `stop` and marked not last, because
    // the chain goes on after it.
    if (line.span.last || line.span.next > stop) {
      line.span.end = std::min(line.span.end, stop);
      line.span.next = stop;
      line.span.last = false;
    }
    lines.push_back(line);
    // A line that did not advance stops the loop, so it cannot spin on one start.
    if (line.span.next <= at) break;
    at = line.span.next;
    // A line ending in a line feed closes its paragraph, so the next line's direction is read
    // afresh from its own first strong character.
    if (text[at - 1] == '\n') rightToLeft = startsRightToLeft(text.substr(at));
  }
  return lines;
}

}  // namespace

// The line height is at least 1 px, so the divisions by it never divide by zero and scrollBy's
// loop always ends.
TextPager::TextPager(std::string_view text, float wrapWidth, float lineHeight, float viewHeight, AdvanceFn advance)
    : text_(text), wrapWidth_(wrapWidth), lineHeight_(std::max(1.0f, lineHeight)), viewHeight_(viewHeight),
      advance_(std::move(advance)) {
  // From here on the chain always holds at least one line: front(), back() and chain_[top_] are
  // used without an empty check.
  chain_.push_back(lineAt(0, directionAt(0)));
  // A short text is laid out whole here, so exact() holds from the start.
  if (text_.size() <= kWholeTextBytes)
    while (extendForward()) {
    }
  clampAndMeasure();
}

PagedLine TextPager::lineAt(std::size_t start, bool rightToLeft) const {
  return {breakLine(text_, start, wrapWidth_, advance_), rightToLeft};
}

// The paragraph is found by the last line feed before lineStart. For example, with text "ab\ncd"
// and lineStart 4, rfind from 3 finds the feed at 2, so the paragraph starts at 3.
bool TextPager::directionAt(std::size_t lineStart) const {
  std::size_t paragraph = 0;
  if (lineStart > 0) {
    const std::size_t newline = text_.rfind('\n', lineStart - 1);
    paragraph = newline == std::string_view::npos ? 0 : newline + 1;
  }
  return startsRightToLeft(text_.substr(paragraph));
}

bool TextPager::extendForward() {
  const PagedLine& last = chain_.back();
  if (last.span.last) return false;
  const std::size_t next = last.span.next;
  // A new paragraph begins only after a line ending in a line feed. The check next > begin keeps
  // the byte before `next` inside the line just laid out.
  const bool newParagraph = next > 0 && text_[next - 1] == '\n' && next > last.span.begin;
  chain_.push_back(lineAt(next, newParagraph ? startsRightToLeft(text_.substr(next)) : last.rightToLeft));
  return true;
}

bool TextPager::extendBackward() {
  // Nothing can be prepended before a chain that starts at byte 0 on a true line start.
  if (fromStart()) return false;
  const std::size_t front = chain_.front().span.begin;
  // A line start before the chain: a paragraph start within the look-back,
  // else the next blank after the look-back.
  std::size_t entry = 0;
  bool entryStartsLine = true;
  const std::size_t from = front > kLookBackBytes ? front - kLookBackBytes : 0;
  // The search starts at front - 2, which skips a line feed at front - 1. For example, with feeds
  // at 4 and 9 and front 10, the entry is 5.
  const std::size_t newline = front >= 2 ? text_.rfind('\n', front - 2) : std::string_view::npos;
  // A paragraph start is taken only within the look-back, so each step lays out at most 64 KiB.
  if (newline != std::string_view::npos && newline + 1 >= from) {
    entry = newline + 1;
  } else if (from > 0) {
    entry = from;
    const std::size_t limit = std::min(front, from + kBlankSearchBytes);
    while (entry < limit && text_[entry] != ' ' && text_[entry] != '\t') ++entry;
    while (entry < limit && (text_[entry] == ' ' || text_[entry] == '\t')) ++entry;
    // With no blank within 4 KiB, the entry falls back to `from`, moved forward past up to three
    // continuation bytes.
    if (entry >= limit) {
      entry = from;
      for (int i = 0; i < 3 && isContinuationByte(text_[entry]); ++i) ++entry;
    }
    entryStartsLine = false;
  }
  // The lines run from the entry up to the old front, and the last of them is cut there.
  std::vector<PagedLine> lines = linesBetween(text_, entry, front, directionAt(entry), wrapWidth_, advance_);
  if (lines.empty()) return false;
  chain_.insert(chain_.begin(), lines.begin(), lines.end());
  // top_ moves by the number of inserted lines, so the view keeps showing the same line.
  top_ += lines.size();
  chainStartsLine_ = entryStartsLine;
  return true;
}

void TextPager::startChainAt(std::size_t byte) {
  byte = std::min(byte, text_.size());
  const std::size_t from = byte > kLookBackBytes ? byte - kLookBackBytes : 0;
  // Searching from byte - 1 makes a line feed just before `byte` count, so that `byte` itself is a
  // paragraph start.
  const std::size_t newline = byte >= 1 ? text_.rfind('\n', byte - 1) : std::string_view::npos;
  std::size_t entry = 0;
  bool entryStartsLine = true;
  if (newline != std::string_view::npos && newline + 1 >= from) {
    entry = newline + 1;
  } else if (from > 0) {
    // This is deep in a long paragraph. The scan looks forward from `byte` for a blank or a line
    // feed: a line feed gives a true paragraph start, and the end of a run of blanks gives a
    // guessed one.
    entry = byte;
    const std::size_t limit = std::min(text_.size(), byte + kBlankSearchBytes);
    while (entry < limit && text_[entry] != ' ' && text_[entry] != '\t' && text_[entry] != '\n') ++entry;
    if (entry < limit && text_[entry] == '\n') {
      ++entry;
    } else {
      while (entry < limit && (text_[entry] == ' ' || text_[entry] == '\t')) ++entry;
      entryStartsLine = false;
    }
    // Nothing was found within reach and the text goes on past it, so the entry is `byte` itself,
    // moved onto a character start.
    if (entry >= limit && limit < text_.size()) {
      entry = byte;
      for (int i = 0; i < 3 && entry < text_.size() && isContinuationByte(text_[entry]); ++i) ++entry;
      entryStartsLine = false;
    }
  }
  chain_.clear();
  top_ = 0;
  offset_ = 0;
  chainStartsLine_ = entryStartsLine;
  // From a line start within reach: every line up to the one holding `byte`.
  bool rightToLeft = directionAt(entry);
  std::size_t at = entry;
  for (;;) {
    chain_.push_back(lineAt(at, rightToLeft));
    const LineSpan& span = chain_.back().span;
    // The loop stops at the line holding `byte`, at the text's end, or at a line starting at or
    // after `byte`; that line becomes the top.
    if (span.last || span.next > byte || at >= byte) break;
    if (span.next > span.begin && text_[span.next - 1] == '\n') rightToLeft = startsRightToLeft(text_.substr(span.next));
    at = span.next;
  }
  top_ = chain_.size() - 1;
}

void TextPager::clampAndMeasure() {
  // Lines enough to fill the view below the top.
  auto heightBelowTop = [this] { return static_cast<float>(chain_.size() - top_) * lineHeight_ - offset_; };
  // Lines are appended until those from the top cover the view or the text ends.
  while (heightBelowTop() < viewHeight_ && extendForward()) {
  }
  // At the end of the text the last line sits at the bottom of the view.
  const float deficit = viewHeight_ - heightBelowTop();
  // For example, with a 100 px view, 20 px lines, three lines from the top and offset 0, the
  // deficit is 40. The offset becomes -40, and climbToOffset moves the top up two lines.
  if (deficit > 0) {
    offset_ -= deficit;
    climbToOffset();
  }

  const std::size_t rows = static_cast<std::size_t>(std::ceil((offset_ + viewHeight_) / lineHeight_));
  const std::size_t bottom = std::min(chain_.size(), top_ + std::max<std::size_t>(1, rows)) - 1;
  // The 0.5 px tolerance absorbs float rounding when the last line's bottom sits exactly at the
  // view's bottom.
  const bool endInView = chain_[bottom].span.last &&
                         static_cast<float>(bottom + 1 - top_) * lineHeight_ - offset_ <= viewHeight_ + 0.5f;
  if (exact()) {
    // For example, 50 lines of 20 px with a 200 px view give content 1000 and range 800. With the
    // top at 10 and offset 0, the position is 200/800 = 0.25 and the visible fraction is 0.2.
    const double content = static_cast<double>(chain_.size()) * lineHeight_;
    const double range = content - viewHeight_;
    const double position = static_cast<double>(top_) * lineHeight_ + offset_;
    position_ = range > 0 ? std::min(1.0, position / range) : 1.0;
    visible_ = content > 0 ? std::min(1.0, viewHeight_ / content) : 1.0;
  } else {
    // By bytes, the thumb spans the top line's start to the bottom line's end, counting the last
    // line as reaching the text's size. A size of at least 1 avoids dividing by zero on an empty
    // text.
    const double size = static_cast<double>(std::max<std::size_t>(1, text_.size()));
    const double first = static_cast<double>(chain_[top_].span.begin);
    const double last = chain_[bottom].span.last ? size : static_cast<double>(chain_[bottom].span.next);
    // The position is pinned to 1 whenever the end is in view, so atEnd() holds there.
    position_ = endInView ? 1.0 : first / size;
    visible_ = std::max(0.0, (last - first) / size);
  }
}

void TextPager::scrollBy(float pixels) {
  offset_ += pixels;
  // Whole lines move from the offset into the top, extending the chain when the top reaches its
  // last line. At the text's end the rest of the offset is dropped.
  while (offset_ >= lineHeight_) {
    if (top_ + 1 >= chain_.size() && !extendForward()) {
      offset_ = 0;
      break;
    }
    ++top_;
    offset_ -= lineHeight_;
  }
  climbToOffset();
  // clampAndMeasure then pulls the view back if it went past the end.
  clampAndMeasure();
}

void TextPager::climbToOffset() {
  while (offset_ < 0) {
    // extendBackward raises top_ by the number of lines it prepends, so the decrement lands on the
    // line just before the old front. At the text's start the offset is zeroed.
    if (top_ == 0 && !extendBackward()) {
      offset_ = 0;
      break;
    }
    --top_;
    offset_ += lineHeight_;
  }
}

void TextPager::scrollTo(double fraction) {
  fraction = std::min(1.0, std::max(0.0, fraction));
  if (exact()) {
    const double content = static_cast<double>(chain_.size()) * lineHeight_;
    // This inverts the exact position formula. For example, fraction 0.25, content 1000 and view
    // 200 give position 200, which is top 10 with offset 0.
    const double position = fraction * std::max(0.0, content - viewHeight_);
    top_ = std::min(chain_.size() - 1, static_cast<std::size_t>(position / lineHeight_));
    offset_ = static_cast<float>(position - static_cast<double>(top_) * lineHeight_);
  } else {
    const std::size_t byte = static_cast<std::size_t>(fraction * static_cast<double>(text_.size()));
    const bool inChain = byte >= chain_.front().span.begin && byte < chain_.back().span.next;
    if (inChain) {
      // upper_bound finds the first line starting after `byte`, so the line before it holds
      // `byte`.
      const auto it = std::upper_bound(chain_.begin(), chain_.end(), byte,
                                       [](std::size_t b, const PagedLine& line) { return b < line.span.begin; });
      top_ = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, (it - chain_.begin()) - 1));
      offset_ = 0;
    } else {
      // A byte outside the chain rebuilds the chain around it.
      startChainAt(byte);
    }
  }
  clampAndMeasure();
}

TextPager::View TextPager::view() {
  const std::size_t rows = static_cast<std::size_t>(std::ceil((offset_ + viewHeight_) / lineHeight_));
  // The row count matches clampAndMeasure's, with the end clipped to the chain.
  const std::size_t last = std::min(chain_.size(), top_ + rows);
  return {chain_.begin() + static_cast<std::ptrdiff_t>(top_), chain_.begin() + static_cast<std::ptrdiff_t>(last),
          offset_};
}

bool TextPager::fitsInView() {
  // Without the whole text in the chain, a fit cannot be told, so the answer is false.
  return exact() && static_cast<float>(chain_.size()) * lineHeight_ <= viewHeight_;
}

}  // namespace gui::text
