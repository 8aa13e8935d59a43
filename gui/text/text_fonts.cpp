// The text engine's fonts (text_fonts.h): opened on first use, the system's
// fallback chain asked once per character, advances kept per size.
#include "gui/text/text_fonts.h"

#include <algorithm>
#include <cmath>

#include "gui/text/text_chars.h"
#include "gui/text/text_platform.h"

namespace gui::text {

// A function-local static, built on the first call and destroyed at exit; every function here
// reaches the fonts through it.
Fonts& fonts() {
  static Fonts state;
  return state;
}

namespace {

// Each file and index pair is tried once: a failure is stored as -1 too, so a bad file is not
// opened again. A failed FreeType start leaves the library null, so a later call with another key
// tries again.
int openFace(const std::string& path, int index) {
  Fonts& f = fonts();
  const auto key = std::make_pair(path, index);
  if (auto it = f.opened.find(key); it != f.opened.end()) return it->second;
  int result = -1;
  if (!f.library && FT_Init_FreeType(&f.library) != 0) f.library = nullptr;
  hb_blob_t* blob = f.library ? platform::openFontFile(path) : nullptr;
  if (blob) {
    unsigned int length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    FT_Face drawing = nullptr;
    // FreeType reads the face from the blob's memory, so the blob is kept with the Face for as
    // long as the FreeType face lives; only scalable faces are kept.
    if (FT_New_Memory_Face(f.library, reinterpret_cast<const FT_Byte*>(data), static_cast<FT_Long>(length), index,
                           &drawing) == 0 &&
        FT_IS_SCALABLE(drawing)) {
      auto face = std::make_unique<Face>();
      face->blob = blob;
      // The low 16 bits of the index pick the face within a collection and the high bits, less
      // one, a named instance; 0 in the high bits keeps the default instance.
      face->shapingFace = hb_face_create(blob, static_cast<unsigned>(index) & 0xFFFF);
      face->unscaled = hb_font_create(face->shapingFace);
      face->unitsPerEm = static_cast<float>(hb_face_get_upem(face->shapingFace));
      // Scaled at its own units per em, this font reports advances in font units.
      hb_font_set_scale(face->unscaled, static_cast<int>(face->unitsPerEm), static_cast<int>(face->unitsPerEm));
      if (index >> 16) hb_font_set_var_named_instance(face->unscaled, (static_cast<unsigned>(index) >> 16) - 1);
      face->drawingFace = drawing;
      f.faces.push_back(std::move(face));
      result = static_cast<int>(f.faces.size()) - 1;
    } else {
      // The FreeType face, if one was made, and the blob are released; the -1 is still cached
      // below.
      if (drawing) FT_Done_Face(drawing);
      hb_blob_destroy(blob);
    }
  }
  f.opened[key] = result;
  return result;
}

// The system font for a character the updater's fonts lack; -1 when none.
int fallbackFace(char32_t code) {
  Fonts& f = fonts();
  // Each character's answer, -1 included, is cached, so the system's list is asked for once per
  // character.
  if (auto it = f.fallbackFor.find(code); it != f.fallbackFor.end()) return it->second;
  int chosen = -1;
  for (const platform::FontFace& candidate : platform::fallbackFonts(code)) {
    const int face = openFace(candidate.path, candidate.faceIndex);
    // The first candidate that opens and has its own glyph wins; one that fails to open gives -1,
    // which hasGlyph rejects.
    if (hasGlyph(face, code)) {
      chosen = face;
      break;
    }
  }
  f.fallbackFor[code] = chosen;
  return chosen;
}

}  // namespace

bool hasGlyph(int face, char32_t code) {
  hb_codepoint_t glyph = 0;
  return face >= 0 && hb_font_get_nominal_glyph(fonts().faces[face]->unscaled, code, &glyph);
}

int primaryFace(bool bold) {
  const Fonts& f = fonts();
  return bold && f.bold >= 0 ? f.bold : f.regular;
}

int faceFor(char32_t code, bool bold) {
  const int primary = primaryFace(bold);
  if (hasGlyph(primary, code)) return primary;
  const int fallback = fallbackFace(code);
  return fallback >= 0 ? fallback : primary;
}

float emPixels(const Style& style) {
  const Fonts& f = fonts();
  // A style's size spans the regular font's ascender to descender, so the em is the size times
  // units per em over that span: size 20, 1000 units per em and a span of 1250 give 16 pixels.
  return style.size * f.faces[f.regular]->unitsPerEm / f.unitsPerLine;
}

// An em of 16 pixels gives the key 1024; sizes that round to one key share scaled fonts and
// advances.
long emKey(const Style& style) { return std::lround(emPixels(style) * 64); }

hb_font_t* scaledFont(int face, const Style& style) {
  Face& fc = *fonts().faces[face];
  const long key = emKey(style);
  auto it = fc.scaled.find(key);
  if (it != fc.scaled.end()) return it->second;
  hb_font_t* font = hb_font_create_sub_font(fc.unscaled);
  // The scale is pixels times 1024, so shaped positions divided by kShapingUnitsPerPixel give
  // pixels.
  const int scale = static_cast<int>(std::lround(emPixels(style) * kShapingUnitsPerPixel));
  hb_font_set_scale(font, scale, scale);
  fc.scaled.emplace(key, font);
  return font;
}

bool openFonts(const std::vector<std::string>& regularFiles, const std::vector<std::string>& boldFiles) {
  Fonts& f = fonts();
  // Only the first successful call opens anything; later calls report success without looking at
  // their arguments.
  if (f.regular >= 0) return true;
  for (const std::string& path : regularFiles)
    if ((f.regular = openFace(path, 0)) >= 0) break;
  // When none of the given files is usable, the first system font offered for 'A' that opens
  // becomes the regular font.
  if (f.regular < 0)
    for (const platform::FontFace& system : platform::fallbackFonts('A'))
      if ((f.regular = openFace(system.path, system.faceIndex)) >= 0) break;
  if (f.regular < 0) return false;
  for (const std::string& path : boldFiles)
    if ((f.bold = openFace(path, 0)) >= 0) break;
  const FT_Face regular = f.faces[f.regular]->drawingFace;
  // At least 1, so the divisions by unitsPerLine elsewhere are never by zero.
  f.unitsPerLine = std::max(1.0f, static_cast<float>(regular->ascender - regular->descender));
  f.ascender = static_cast<float>(regular->ascender);
  return true;
}

float advance(const Style& style, char32_t code) {
  Fonts& f = fonts();
  // Without a regular font every character measures 0.
  if (f.regular < 0) return 0;
  // Advances are cached per em key and boldness; the tab below reads the space's entry through the
  // same cache.
  auto& cache = f.advances[{emKey(style), style.bold}];
  if (auto it = cache.find(code); it != cache.end()) return it->second;
  float width = 0;
  if (code == '\t') {
    width = 4 * advance(style, ' ');  // a tab is four spaces wide
  } else {
    const char32_t shown = displayed(code);
    const int face = faceFor(shown, style.bold);
    hb_codepoint_t glyph = 0;
    hb_font_get_nominal_glyph(f.faces[face]->unscaled, shown, &glyph);
    const float units = static_cast<float>(hb_font_get_glyph_h_advance(f.faces[face]->unscaled, glyph));
    // The updater's own font is scaled as Dear ImGui scales it, so that Latin
    // text breaks where it always did.
    width = face == primaryFace(style.bold) ? units * (style.size / f.unitsPerLine)
                                             : units * emPixels(style) / f.faces[face]->unitsPerEm;
  }
  cache.emplace(code, width);
  return width;
}

float ascent(const Style& style) {
  const Fonts& f = fonts();
  return f.regular < 0 ? style.size : std::round(f.ascender * style.size / f.unitsPerLine);
}

}  // namespace gui::text
