// The window's own one-line texts, set with Dear ImGui's font code: one glyph
// per character from the rasterised atlas, left to right, no shaping.
#include "gui/text.h"

#include <cfloat>

namespace gui {

namespace {

float sizeOr(ImFont* font, float size) { return size > 0 ? size : font->FontSize; }

}  // namespace

ImVec2 measureText(ImFont* font, std::string_view text, float size) {
  return font->CalcTextSizeA(sizeOr(font, size), FLT_MAX, 0, text.data(), text.data() + text.size());
}

void drawText(ImDrawList* draw, ImFont* font, ImVec2 at, ImU32 color, std::string_view text, float size) {
  draw->AddText(font, sizeOr(font, size), at, color, text.data(), text.data() + text.size());
}

}  // namespace gui
