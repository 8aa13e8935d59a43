#pragma once
// Glyphs of shaped lines drawn through Dear ImGui: each glyph is rasterised
// the first time it is drawn and kept in an alpha texture of our own (ImGui
// 1.86's font atlas cannot grow), and a line becomes textured quads in a
// draw list. Needs the window's OpenGL context; UI thread only.
#include <imgui.h>

#include "gui/text/text_layout.h"

namespace gui::text {

// Called once a frame before anything is drawn: when the texture pages have
// filled up with glyphs of earlier frames, they are emptied here.
void beginGlyphFrame();

// Adds the quads of a shaped line whose top-left corner is at `topLeft`
// (pixels, screen coordinates).
void drawLine(ImDrawList* draw, const ShapedLine& line, const Style& style, ImVec2 topLeft, ImU32 color);

}  // namespace gui::text
