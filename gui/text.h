#pragma once
// The window's own one-line texts (the status line, the bar's percentage, the
// icon's mark), set with Dear ImGui's fonts. The error dialog's texts, in any
// script and of any length, go through the text engine instead
// (message_view.h).
#include <imgui.h>

#include <string_view>

namespace gui {

// The size in pixels of a text set on one line, at the font's size or at
// `size` pixels.
ImVec2 measureText(ImFont* font, std::string_view text, float size = 0);

// Draws text with its top-left corner at `at` (screen pixels), at the font's
// size or at `size` pixels.
void drawText(ImDrawList* draw, ImFont* font, ImVec2 at, ImU32 color, std::string_view text, float size = 0);

}  // namespace gui
