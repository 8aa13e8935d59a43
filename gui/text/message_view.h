#pragma once
// Text drawn by the dialog's text engine inside Dear ImGui: one-line labels
// (the heading, the button) and the message area, which either holds all of
// its lines or scrolls them with a scroll bar of its own. Each line is
// centred; only the lines in view are shaped and drawn.
//
// UI thread, between ImGui's NewFrame and Render; text::beginGlyphFrame()
// comes first in each frame.
#include <imgui.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/accessibility/accessibility.h"
#include "gui/text/text_layout.h"
#include "gui/text/text_pager.h"

namespace gui {

// The width in pixels of a text set on one line.
float labelWidth(std::string_view text, const text::Style& style);
// Draws a one-line text with its top-left corner at `at` (screen pixels).
void drawLabel(ImDrawList* draw, std::string_view text, const text::Style& style, ImVec2 at, ImU32 color);

// The number of lines a text wraps to at a width, counted up to `limit`: a
// long text costs no more than the lines asked for.
std::size_t countLines(std::string_view text, const text::Style& style, float wrapWidth, std::size_t limit);
// The widest line of a text set without wrapping, in pixels; `cap` as soon
// as a line is wider or the text is too long to measure at once.
float widestLine(std::string_view text, const text::Style& style, float cap);

class MessageView {
 public:
  // `text` must outlive the view. `size` is the area in pixels; a scrolling
  // area keeps a strip of `scrollbarWidth` on its right for the bar.
  MessageView(std::string_view text, const text::Style& style, ImVec2 size, bool scrolls, float scrollbarWidth);

  // Draws the area with its top-left corner at `at` (screen pixels) and
  // handles the wheel and the scroll bar while the mouse is over them.
  void draw(ImDrawList* draw, ImVec2 at, ImU32 color);

  // The lines in view as draw() places them with the area at `at`: their
  // bytes, their rectangles and each character's place, for assistive
  // clients. Only the lines in view: a text of any length costs the same.
  std::vector<AccessibleLine> visibleLines(ImVec2 at);

 private:
  const text::ShapedLine& shaped(const text::PagedLine& line);
  float textWidth() const { return size_.x - (scrolls_ ? scrollbarWidth_ : 0); }
  // Where draw() puts a shaped line's left end.
  float lineLeft(float areaLeft, const text::ShapedLine& line) const;

  std::string_view text_;
  text::Style style_;
  ImVec2 size_;
  bool scrolls_;
  float scrollbarWidth_;
  text::TextPager pager_;
  std::map<std::pair<std::size_t, std::size_t>, text::ShapedLine> shapedLines_;  // by the line's bytes
  float grabOffset_ = -1;  // where the thumb was taken, while it is dragged
};

}  // namespace gui
