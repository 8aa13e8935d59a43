#pragma once
// The text engine's fonts (text_layout.h): the updater's own regular and bold
// fonts and, behind them, the system's fonts for the characters those lack
// (text_platform.h), tried in the order the system gives them. Each font file
// is mapped once and shared by HarfBuzz, which shapes with it, and FreeType,
// which draws with it. Private to the text engine; UI thread only.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gui/text/text_style.h"

namespace gui::text {

// A font file mapped once and shared by HarfBuzz and FreeType; kept for the
// life of the process.
struct Face {
  hb_blob_t* blob = nullptr;
  hb_face_t* shapingFace = nullptr;
  hb_font_t* unscaled = nullptr;  // scale = units per em: advances in font units
  FT_Face drawingFace = nullptr;
  float unitsPerEm = 1000;
  std::map<long, hb_font_t*> scaled;  // by em size in 1/64 px

  Face() = default;
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  ~Face() {
    for (auto& entry : scaled) hb_font_destroy(entry.second);
    hb_font_destroy(unscaled);
    hb_face_destroy(shapingFace);
    if (drawingFace) FT_Done_Face(drawingFace);
    hb_blob_destroy(blob);
  }
};

constexpr int kShapingUnitsPerPixel = 1024;  // HarfBuzz positions: 22.10 fixed point

// Every face opened, and the choices made among them.
struct Fonts {
  FT_Library library = nullptr;
  std::vector<std::unique_ptr<Face>> faces;
  int regular = -1;
  int bold = -1;
  float unitsPerLine = 1;  // ascender - descender of the regular font, in its units
  float ascender = 0;
  std::map<std::pair<std::string, int>, int> opened;  // file and index → face (-1: unusable)
  std::unordered_map<char32_t, int> fallbackFor;      // -1: no font has it
  std::map<std::pair<long, bool>, std::unordered_map<char32_t, float>> advances;

  ~Fonts() {
    faces.clear();  // before the library that their FreeType faces belong to
    if (library) FT_Done_FreeType(library);
  }
};

// The process's one set of fonts.
Fonts& fonts();

// Whether a face (-1: none) has a glyph of its own for the character.
bool hasGlyph(int face, char32_t code);
// The updater's own font of a style: bold when there is one.
int primaryFace(bool bold);
// The face that draws a character: the updater's font when it can, else the
// system's; the updater's font (its missing-glyph box) when none can.
int faceFor(char32_t code, bool bold);

// Em size in pixels: a style's size is ascender to descender of the regular font.
float emPixels(const Style& style);
// The em size as a key, in 1/64 px (FreeType's 26.6).
long emKey(const Style& style);
// A face's HarfBuzz font at a style's size, made once.
hb_font_t* scaledFont(int face, const Style& style);

}  // namespace gui::text
