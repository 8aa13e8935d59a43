#pragma once
// The lines of a long wrapped text around a scrolling view, found only as the
// view reaches them. The text is never copied and never changed: every byte
// of it lies on exactly one line.
//
// The view keeps a chain of consecutive lines. For a text of a few pages the
// chain holds every line and scrolling is exact. A long text is entered at a
// paragraph start or, deep inside a paragraph longer than the look-back, at
// the next blank after the place asked for: lines are then found forward
// from there and, when scrolling up, from a similar place further back, the
// line that reaches the old entry ending there. The scroll bar of such a
// text measures bytes, not lines.
#include <cstddef>
#include <deque>
#include <string_view>

#include "gui/text/line_breaks.h"

namespace gui::text {

struct PagedLine {
  LineSpan span;
  bool rightToLeft = false;  // the direction of its paragraph
};

class TextPager {
 public:
  // `text` must outlive the pager.
  TextPager(std::string_view text, float wrapWidth, float lineHeight, float viewHeight, AdvanceFn advance);

  // Scrolls by a number of pixels (positive: down), within the text.
  void scrollBy(float pixels);
  // Shows the part of the text at a fraction (0 to 1) of the scroll range.
  void scrollTo(double fraction);

  // The lines in view, from the top; the first one starts `offset()` pixels
  // above the view's top.
  struct View {
    std::deque<PagedLine>::const_iterator begin, end;
    float offset = 0;
  };
  View view();

  // Where the view sits: 0 at the top of the text, 1 with its end in view;
  // and how much of the text is in view, as a fraction. The scroll bar's
  // thumb. scrollTo(position()) stays put.
  double position() const { return position_; }
  double visibleFraction() const { return visible_; }
  bool atEnd() const { return position_ >= 1.0; }
  // Whether everything fits in the view (no scroll bar needed).
  bool fitsInView();

  // Whether the chain holds the whole text (scrolling by lines is exact).
  bool exact() const { return fromStart() && toEnd(); }

 private:
  bool fromStart() const { return !chain_.empty() && chain_.front().span.begin == 0 && chainStartsLine_; }
  bool toEnd() const { return !chain_.empty() && chain_.back().span.last; }
  PagedLine lineAt(std::size_t start, bool rightToLeft) const;
  bool directionAt(std::size_t lineStart) const;
  bool extendForward();
  bool extendBackward();
  void startChainAt(std::size_t byte);
  // A negative offset: the top moves up through the lines before it.
  void climbToOffset();
  void clampAndMeasure();

  std::string_view text_;
  float wrapWidth_, lineHeight_, viewHeight_;
  AdvanceFn advance_;
  std::deque<PagedLine> chain_;
  bool chainStartsLine_ = true;  // the chain's first line starts a true line
  std::size_t top_ = 0;          // index of the top line in the chain
  float offset_ = 0;             // pixels of the top line above the view
  double position_ = 0, visible_ = 1;
};

}  // namespace gui::text
