/*
 * Draws the dialog's text with the text engine inside Dear ImGui: free functions measure, count
 * and draw one-line labels, and MessageView shows a message area. The view gives wrapping and
 * scrolling to a TextPager built at the area's text width, which leaves out the scroll bar strip
 * only when the area scrolls. It shapes only the lines the pager has in view, caches them by byte
 * range and centres each in the text width. draw() first applies wheel and scroll bar input to the
 * pager, then reads the pager's view to place lines; visibleLines() reads the same view and places
 * lines the same way.
 */
#include "gui/text/message_view.h"

#include <algorithm>
#include <cmath>

#include "gui/text/glyph_cache.h"
#include "gui/text/line_breaks.h"
#include "system/characters.h"

namespace gui {

namespace {

// A text longer than this is not measured line by line for the dialog's
// width: it takes the widest dialog (and scrolls anyway).
constexpr std::size_t kMeasuredBytes = 1024 * 1024;
// Shaped lines kept for the frames to come.
constexpr std::size_t kShapedLinesKept = 256;

// Captures the style by value, so the returned function stays usable after the caller's Style is
// gone; each call measures one character through text::advance.
text::AdvanceFn advanceIn(const text::Style& style) {
  return [style](char32_t code) { return text::advance(style, code); };
}

}  // namespace

// Shapes the whole text as one line, its direction taken from its first strong character, and
// keeps only the width.
float labelWidth(std::string_view text, const text::Style& style) {
  return text::shapeLine(text, text::startsRightToLeft(text), style).width;
}

void drawLabel(ImDrawList* draw, std::string_view text, const text::Style& style, ImVec2 at, ImU32 color) {
  text::drawLine(draw, text::shapeLine(text, text::startsRightToLeft(text), style), style, at, color);
}

// Walks breakLine from byte 0, each line starting at the previous line's next byte. A line is
// counted before checking whether it was the last, so an empty text counts 1 and only a limit of 0
// gives 0; a ten-line text with limit 3 returns 3 after three breakLine calls.
std::size_t countLines(std::string_view text, const text::Style& style, float wrapWidth, std::size_t limit) {
  const text::AdvanceFn advance = advanceIn(style);
  std::size_t lines = 0;
  std::size_t at = 0;
  while (lines < limit) {
    const text::LineSpan span = text::breakLine(text, at, wrapWidth, advance);
    ++lines;
    if (span.last) break;
    at = span.next;
  }
  return lines;
}

float widestLine(std::string_view text, const text::Style& style, float cap) {
  return text::widestUnwrappedLine(text, cap, kMeasuredBytes, advanceIn(style));
}

// text_ is only a view, so the caller's text must outlive the object; the pager gets the text
// width, the style's size and the area's height.
MessageView::MessageView(std::string_view text, const text::Style& style, ImVec2 size, bool scrolls,
                         float scrollbarWidth)
    : text_(text), style_(style), size_(size), scrolls_(scrolls), scrollbarWidth_(scrollbarWidth),
      pager_(text, size.x - (scrolls ? scrollbarWidth : 0), style.size, size.y, advanceIn(style)) {}

// Lines are keyed by their shown bytes, begin to end. Once 256 lines are held, the whole cache is
// dropped rather than trimmed, so a returned reference is only good until a later call finds the
// cache full.
const text::ShapedLine& MessageView::shaped(const text::PagedLine& line) {
  const auto key = std::make_pair(line.span.begin, line.span.end);
  auto it = shapedLines_.find(key);
  if (it != shapedLines_.end()) return it->second;
  if (shapedLines_.size() >= kShapedLinesKept) shapedLines_.clear();
  return shapedLines_
      .emplace(key,
               text::shapeLine(text_.substr(line.span.begin, line.span.end - line.span.begin), line.rightToLeft, style_))
      .first->second;
}

// Centres the line in the text width, rounded to a whole pixel: a text width of 300 and a line of
// 121 give areaLeft + 89.5, rounded to areaLeft + 90 when areaLeft is whole.
float MessageView::lineLeft(float areaLeft, const text::ShapedLine& line) const {
  return std::round(areaLeft + (textWidth() - line.width) / 2);
}

void MessageView::draw(ImDrawList* draw, ImVec2 at, ImU32 color) {
  const float textWidth = this->textWidth();
  const ImVec2 end(at.x + size_.x, at.y + size_.y);

  if (scrolls_) {
    // The wheel scrolls as ImGui's own windows do.
    const ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(at, end) && io.MouseWheel != 0) {
      // One wheel notch moves five lines or two thirds of the area, whichever is less, in whole
      // pixels: size 16 and an area of 100 give min(80, 67) = 67. A positive wheel value scrolls
      // up, hence the minus.
      const float step = std::floor(std::min(5 * style_.size, size_.y * 0.67f));
      pager_.scrollBy(-io.MouseWheel * step);
    }

    // The scroll bar: a track the height of the area and a thumb as tall as
    // the part in view (not shorter than the theme's minimum).
    const ImGuiStyle& theme = ImGui::GetStyle();
    const ImVec2 trackMin(end.x - scrollbarWidth_, at.y);
    const float trackHeight = size_.y;
    // A quarter of the text in view on a 200-pixel track gives a 50-pixel thumb, unless the
    // theme's minimum is larger.
    const float thumbHeight =
        std::min(trackHeight, std::max(theme.GrabMinSize, static_cast<float>(pager_.visibleFraction()) * trackHeight));
    // Kept at least 1, so the divisions by travel below never divide by zero when the thumb fills
    // the track.
    const float travel = std::max(1.0f, trackHeight - thumbHeight);
    ImGui::SetCursorScreenPos(trackMin);
    // The invisible button gives the bar ImGui's hover, press and active state; it covers the
    // whole track.
    ImGui::InvisibleButton("##message-scrollbar", ImVec2(scrollbarWidth_, trackHeight));
    const float mouseY = io.MousePos.y;
    float thumbTop = trackMin.y + static_cast<float>(pager_.position()) * travel;
    if (ImGui::IsItemActivated()) {
      // Taken by the thumb: it follows the mouse from there; clicked on the
      // track: the thumb's middle jumps to the mouse.
      grabOffset_ = (mouseY >= thumbTop && mouseY < thumbTop + thumbHeight) ? mouseY - thumbTop : thumbHeight / 2;
    }
    // grabOffset_ is the mouse's distance below the thumb's top for the drag under way; -1 means
    // no drag, and any frame without the bar active resets it.
    if (ImGui::IsItemActive() && grabOffset_ >= 0) {
      // Maps the thumb's top back to a position in [0, 1]: a track from 100 with travel 150, the
      // mouse at 190 and an offset of 15 give (190 - 15 - 100) / 150 = 0.5.
      const double fraction = std::min(1.0f, std::max(0.0f, (mouseY - grabOffset_ - trackMin.y) / travel));
      // Only a move worth at least half a pixel of thumb travel reaches the pager, so a still
      // mouse does not nudge it each frame; the thumb is then placed from the pager's own
      // position.
      if (std::fabs(fraction - pager_.position()) * travel >= 0.5) pager_.scrollTo(fraction);
      thumbTop = trackMin.y + static_cast<float>(pager_.position()) * travel;
    } else {
      grabOffset_ = -1;
    }
    const ImGuiCol grabColor = ImGui::IsItemActive()    ? ImGuiCol_ScrollbarGrabActive
                               : ImGui::IsItemHovered() ? ImGuiCol_ScrollbarGrabHovered
                                                        : ImGuiCol_ScrollbarGrab;
    draw->AddRectFilled(trackMin, end, ImGui::GetColorU32(ImGuiCol_ScrollbarBg), theme.ScrollbarRounding);
    // The thumb is inset from the track by a fifth of the bar's width, at least one pixel and
    // whole: a 14-pixel bar gives round(2.8) = 3.
    const float inset = std::round(std::max(1.0f, scrollbarWidth_ * 0.2f));
    draw->AddRectFilled(ImVec2(trackMin.x + inset, thumbTop + inset),
                        ImVec2(end.x - inset, thumbTop + thumbHeight - inset), ImGui::GetColorU32(grabColor),
                        theme.ScrollbarRounding);
  }

  // Clipping to the text width keeps lines off the scroll bar strip; the first line starts
  // view.offset pixels above the area.
  draw->PushClipRect(at, ImVec2(at.x + textWidth, end.y), true);
  const text::TextPager::View view = pager_.view();
  float y = at.y - view.offset;
  // Lines are one style size apart; each y is rounded so glyphs land on whole pixels.
  for (auto it = view.begin; it != view.end; ++it, y += style_.size) {
    const text::ShapedLine& line = shaped(*it);
    text::drawLine(draw, line, style_, ImVec2(lineLeft(at.x, line), std::round(y)), color);
  }
  draw->PopClipRect();
}

// Each character's place follows the widths that line breaking measures,
// stretched to the shaped line's width (kerning and joining make the two
// differ a little); a right-to-left line runs from its right end.
std::vector<AccessibleLine> MessageView::visibleLines(ImVec2 at) {
  std::vector<AccessibleLine> lines;
  const text::TextPager::View view = pager_.view();
  float y = at.y - view.offset;
  for (auto it = view.begin; it != view.end; ++it, y += style_.size) {
    const text::ShapedLine& line = shaped(*it);
    AccessibleLine out;
    out.begin = it->span.begin;
    // The line's bytes run to next, not end, so the trailing blanks and line feed after the shown
    // part belong to this line too.
    out.end = it->span.next;
    out.bounds = AccessibleBounds{lineLeft(at.x, line), std::round(y), line.width, style_.size};
    float total = 0;
    for (std::size_t byte = it->span.begin; byte < it->span.next;) {
      // Decoded from the text rather than from the shaped glyphs, one entry per character; bytes
      // past the shown end and invalid sequences get zero width.
      const sys::utf8::Decoded c = sys::utf8::decodeFirst(text_.substr(byte, it->span.next - byte));
      const bool shown = byte < it->span.end && c.code != sys::utf8::kInvalid;
      const float width = shown ? text::advance(style_, c.code) : 0;
      out.characters.push_back(AccessibleCharacter{total, width});
      total += width;
      byte += c.length;
    }
    // Measured 100 and shaped 102 give a stretch of 1.02, so a character at 50 moves to 51; a line
    // with nothing shown keeps a factor of 1.
    const float stretch = total > 0 ? line.width / total : 1;
    for (AccessibleCharacter& c : out.characters) {
      c.x *= stretch;
      c.width *= stretch;
      // Mirrored within the whole line: on a 100-wide line, a character at 10 with width 8 goes to
      // 82.
      if (it->rightToLeft) c.x = line.width - c.x - c.width;
    }
    lines.push_back(std::move(out));
  }
  return lines;
}

}  // namespace gui
