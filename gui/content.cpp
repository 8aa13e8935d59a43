// The window's content: a padded box inside the content margin holding the
// status line above the progress bar, and the bar's own rules.
#include <algorithm>
#include <cmath>
#include <string>

#include "gui/gui_internal.h"
#include "gui/text.h"

namespace gui {

namespace {

// The status line's and the bar's heights: the text plus the inner spacing
// above and below.
float labelHeight() { return ui().fonts.regular->FontSize + 2 * px(kInnerSpacing); }
float barHeight() { return labelHeight(); }

// The padded box inside the content margin: the vertical box's rectangle.
void contentBox(ImVec2 display, ImVec2* min, ImVec2* max) {
  const float inset = std::round(px(2 * kSpacing));
  *min = ImVec2(inset, inset);
  *max = ImVec2(display.x - inset, display.y - inset);
}

}  // namespace

ImVec2 contentMinSize(const Window& window) {
  ImFont* font = ui().fonts.regular;
  const float inner = 2 * px(kInnerSpacing);
  float width = measureText(font, "100%").x + inner;
  if (window.statusLine) width = std::max(width, measureText(font, window.statusLine->text).x + inner);
  const float height = labelHeight() + px(kSpacing) + barHeight();
  const float margins = 2 * std::round(px(2 * kSpacing));
  return ImVec2(std::ceil(width + margins), std::ceil(height + margins));
}

void statusAndBarRects(ImVec2 display, PixelRect* status, PixelRect* bar) {
  ImVec2 boxMin, boxMax;
  contentBox(display, &boxMin, &boxMax);
  *status = PixelRect{boxMin, ImVec2(boxMax.x - boxMin.x, labelHeight())};
  const float top = std::round(boxMin.y + labelHeight() + px(kSpacing));
  *bar = PixelRect{ImVec2(boxMin.x, top), ImVec2(boxMax.x - boxMin.x, std::round(top + barHeight()) - top)};
}

void drawStatusAndBar(Window& window, ImDrawList* draw, ImVec2 display) {
  PixelRect status, barRect;
  statusAndBarRects(display, &status, &barRect);
  ImFont* font = ui().fonts.regular;
  const float inner = std::round(px(kInnerSpacing));
  const ImU32 textColor = ImGui::GetColorU32(ImGuiCol_Text);

  if (window.statusLine)
    drawText(draw, font, ImVec2(status.min.x + inner, status.min.y + inner), textColor, window.statusLine->text);

  if (window.bar) {
    const ImVec2 barMin = barRect.min;
    const ImVec2 barMax(barRect.min.x + barRect.size.x, barRect.min.y + barRect.size.y);
    const float fraction = progressFraction(*window.bar);
    const BarColors colors = barColors();
    const ImVec2 filledMax(barMin.x + (barMax.x - barMin.x) * fraction, barMax.y);
    if (fraction != 1.0f) draw->AddRectFilled(barMin, barMax, colors.background);
    if (fraction != 0.0f) draw->AddRectFilled(barMin, filledMax, colors.filled);
    if (colors.outline) draw->AddRect(barMin, barMax, colors.outline, 0, 0, std::max(1.0f, std::round(px(1))));
    const std::string text = percentText(fraction);
    const ImVec2 size = measureText(font, text);
    const ImVec2 at(std::round((barMin.x + barMax.x - size.x) / 2), std::round((barMin.y + barMax.y - size.y) / 2));
    if (colors.textOnFilled == colors.text) {
      drawText(draw, font, at, colors.text, text);
    } else {
      // Where the text crosses the edge of the fill, each side of it takes
      // the colour that stands out on what lies beneath.
      draw->PushClipRect(barMin, filledMax, true);
      drawText(draw, font, at, colors.textOnFilled, text);
      draw->PopClipRect();
      draw->PushClipRect(ImVec2(filledMax.x, barMin.y), barMax, true);
      drawText(draw, font, at, colors.text, text);
      draw->PopClipRect();
    }
  }
}

float progressFraction(ProgressBar& bar) {
  bar.value = std::min(std::max(bar.value, bar.min), bar.max);
  if (!(bar.max > bar.min)) return 0;
  return static_cast<float>((bar.value - bar.min) / (bar.max - bar.min));
}

int wholePercent(float fraction) {
  const float percent = 100.0f * fraction;
  return static_cast<int>(percent);
}

std::string percentText(float fraction) { return std::to_string(wholePercent(fraction)) + "%"; }

}  // namespace gui
