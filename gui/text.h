#pragma once
// Text in the window: measuring it, breaking the dialog's message into lines
// and drawing it. This is the one place that knows how characters become
// glyphs on screen, so the way text is set can be replaced here alone.
#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

namespace gui {

// One line of a broken text: the bytes it shows and its width in pixels.
struct TextLine {
  const char* begin;
  const char* end;
  float width;
};

// The size in pixels of a text set on one line, at the font's size or at
// `size` pixels.
ImVec2 measureText(ImFont* font, std::string_view text, float size = 0);

// Breaks text into lines no wider than wrapWidth at blanks and line feeds. A
// word wider than a whole line is cut where the line is full (a hash, an
// address) rather than pushed onto a line of its own first. The lines point
// into `text`, which must outlive them.
std::vector<TextLine> wrapText(ImFont* font, const std::string& text, float wrapWidth);

// Draws text with its top-left corner at `at` (screen pixels), at the font's
// size or at `size` pixels.
void drawText(ImDrawList* draw, ImFont* font, ImVec2 at, ImU32 color, std::string_view text, float size = 0);
void drawTextLine(ImDrawList* draw, ImFont* font, ImVec2 at, ImU32 color, const TextLine& line);

}  // namespace gui
