#pragma once
// The dialog's text engine: the updater's own fonts with system fonts behind
// them for characters those lack (text_platform.h), each line put in the
// Unicode bidirectional order (FriBidi) and shaped (HarfBuzz), glyphs drawn
// by FreeType. Only lines asked for are shaped and only glyphs asked for are
// drawn, so a text costs what is on screen.
//
// UI thread only.
#include <string>
#include <string_view>
#include <vector>

#include "gui/text/text_style.h"

namespace gui::text {

// Opens the updater's own regular and bold fonts: the first file of each list
// that opens. Without a regular font the system's font for Latin text
// stands in; without any, no text is drawn and this returns false. Without a
// bold font the regular one serves.
bool openFonts(const std::vector<std::string>& regularFiles, const std::vector<std::string>& boldFiles);

// The width of a character set alone (no kerning, no joining): what line
// breaking measures with. Pixels.
float advance(const Style& style, char32_t code);
// From the top of a line down to its baseline, in pixels.
float ascent(const Style& style);

// One glyph of a shaped line: the font it comes from, its index there, and
// its pen position in pixels from the line's left end and baseline (y down).
struct PlacedGlyph {
  int face = 0;
  unsigned glyph = 0;
  float x = 0;
  float y = 0;
};

struct ShapedLine {
  std::vector<PlacedGlyph> glyphs;  // left to right on screen
  float width = 0;                  // pixels
};

// Whether a paragraph reads right to left: its first strong character
// (outside isolates) is Arabic or Hebrew-like. Looks no further than the
// first line feed.
bool startsRightToLeft(std::string_view paragraph);

// One line of text (no line feed) in its visual order, shaped.
ShapedLine shapeLine(std::string_view line, bool rightToLeft, const Style& style);

// A glyph drawn as 8-bit coverage; left/top place its top-left corner from
// the pen position (top upwards).
struct GlyphBitmap {
  int width = 0, height = 0;
  int left = 0, top = 0;
  std::vector<unsigned char> pixels;  // width × height, row by row
};
bool drawGlyph(int face, unsigned glyph, const Style& style, GlyphBitmap* out);

}  // namespace gui::text
