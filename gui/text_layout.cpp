/*
 * Keeps one process-wide set of fonts, each file mapped once and shared by HarfBuzz for shaping
 * and FreeType for drawing. It also caches a fallback face per character, a scaled HarfBuzz font
 * per em size and the advance per character for each style. Until openFonts finds a regular font,
 * advance, ascent and shapeLine return zero or empty results. shapeLine decodes a line, gets
 * FriBidi embedding levels, picks a face and script for each character, and cuts runs where any of
 * the three changes. It then puts the runs in visual order and shapes each with HarfBuzz,
 * appending glyphs left to right. drawGlyph renders one such glyph at the style's em size.
 */
#include "gui/text_layout.h"

#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "gui/font_fallback.h"
#include "gui/gui_platform.h"
#include "gui/text_chars.h"

namespace gui::text {

namespace {

// ---- Fonts -----------------------------------------------------------------------

// A font file mapped once and shared by HarfBuzz and FreeType; kept for the
// life of the process.
struct Face {
  hb_blob_t* blob = nullptr;
  hb_face_t* shapingFace = nullptr;
  // With its scale equal to units per em, this font gives advances in font units for every style.
  hb_font_t* unscaled = nullptr;  // scale = units per em: advances in font units
  FT_Face drawingFace = nullptr;
  float unitsPerEm = 1000;
  // The key is the em size × 64, rounded. Each entry is its own HarfBuzz sub-font, destroyed with
  // the face.
  std::map<long, hb_font_t*> scaled;  // by em size in 1/64 px

  Face() = default;
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  // Teardown runs fonts, then face, then blob. The FreeType face reads the blob's memory, which
  // must outlive it.
  ~Face() {
    for (auto& entry : scaled) hb_font_destroy(entry.second);
    hb_font_destroy(unscaled);
    hb_face_destroy(shapingFace);
    if (drawingFace) FT_Done_Face(drawingFace);
    hb_blob_destroy(blob);
  }
};

// HarfBuzz positions are divided by 1024 to get pixels; for example, an x_advance of 8192 is 8 px.
constexpr int kShapingUnitsPerPixel = 1024;  // HarfBuzz positions: 22.10 fixed point

struct Fonts {
  FT_Library library = nullptr;
  std::vector<std::unique_ptr<Face>> faces;
  // regular and bold are indices into `faces`, and stay -1 until opened.
  int regular = -1;
  int bold = -1;
  float unitsPerLine = 1;  // ascender - descender of the regular font, in its units
  float ascender = 0;
  // Failures are cached too, so an unusable file is never retried.
  std::map<std::pair<std::string, int>, int> opened;  // file and index → face (-1: unusable)
  std::unordered_map<char32_t, int> fallbackFor;      // -1: no font has it
  // Advances are cached per em key and bold flag.
  std::map<std::pair<long, bool>, std::unordered_map<char32_t, float>> advances;

  ~Fonts() {
    faces.clear();  // before the library that their FreeType faces belong to
    if (library) FT_Done_FreeType(library);
  }
};

Fonts& fonts() {
  static Fonts state;
  return state;
}

int openFace(const std::string& path, int index) {
  Fonts& f = fonts();
  const auto key = std::make_pair(path, index);
  if (auto it = f.opened.find(key); it != f.opened.end()) return it->second;
  int result = -1;
  // The FreeType library is created on the first open. If that fails, no face opens.
  if (!f.library && FT_Init_FreeType(&f.library) != 0) f.library = nullptr;
  hb_blob_t* blob = f.library ? platform::openFontFile(path) : nullptr;
  if (blob) {
    unsigned int length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    FT_Face drawing = nullptr;
    // A face is kept only if FreeType loads it and it is scalable.
    if (FT_New_Memory_Face(f.library, reinterpret_cast<const FT_Byte*>(data), static_cast<FT_Long>(length), index,
                           &drawing) == 0 &&
        FT_IS_SCALABLE(drawing)) {
      auto face = std::make_unique<Face>();
      face->blob = blob;
      face->shapingFace = hb_face_create(blob, static_cast<unsigned>(index) & 0xFFFF);
      face->unscaled = hb_font_create(face->shapingFace);
      face->unitsPerEm = static_cast<float>(hb_face_get_upem(face->shapingFace));
      hb_font_set_scale(face->unscaled, static_cast<int>(face->unitsPerEm), static_cast<int>(face->unitsPerEm));
      // The index follows FreeType's convention: the low 16 bits give the face in the file, and
      // the bits above give a named instance counted from 1. HarfBuzz counts instances from 0,
      // hence the minus one.
      if (index >> 16) hb_font_set_var_named_instance(face->unscaled, (static_cast<unsigned>(index) >> 16) - 1);
      face->drawingFace = drawing;
      f.faces.push_back(std::move(face));
      result = static_cast<int>(f.faces.size()) - 1;
    } else {
      if (drawing) FT_Done_Face(drawing);
      // On failure the blob is released, and -1 is recorded below.
      hb_blob_destroy(blob);
    }
  }
  f.opened[key] = result;
  return result;
}

bool hasGlyph(int face, char32_t code) {
  hb_codepoint_t glyph = 0;
  // A face of -1 has no glyphs, so a failed fallback lookup reads as "not found".
  return face >= 0 && hb_font_get_nominal_glyph(fonts().faces[face]->unscaled, code, &glyph);
}

int primaryFace(bool bold) {
  const Fonts& f = fonts();
  // Without a bold font, the regular one serves for bold.
  return bold && f.bold >= 0 ? f.bold : f.regular;
}

// The system font for a character the updater's fonts lack; -1 when none.
int fallbackFace(char32_t code) {
  Fonts& f = fonts();
  // Misses are cached as -1, so the system is asked only once per character.
  if (auto it = f.fallbackFor.find(code); it != f.fallbackFor.end()) return it->second;
  int chosen = -1;
  // The first candidate that both opens and maps the character wins.
  for (const FontFace& candidate : fallbackFonts(code)) {
    const int face = openFace(candidate.path, candidate.faceIndex);
    if (hasGlyph(face, code)) {
      chosen = face;
      break;
    }
  }
  f.fallbackFor[code] = chosen;
  return chosen;
}

// The face that draws a character: the updater's font when it can, else the
// system's; the updater's font (its missing-glyph box) when none can.
int faceFor(char32_t code, bool bold) {
  const int primary = primaryFace(bold);
  if (hasGlyph(primary, code)) return primary;
  const int fallback = fallbackFace(code);
  return fallback >= 0 ? fallback : primary;
}

// Em size in pixels: a style's size is ascender to descender of the regular font.
float emPixels(const Style& style) {
  const Fonts& f = fonts();
  // For example, size 14, 2048 units per em and ascender-to-descender 2400 give 14 × 2048 / 2400 ≈
  // 11.95 px.
  return style.size * f.faces[f.regular]->unitsPerEm / f.unitsPerLine;
}

// This is the em in 26.6 fixed point (11.95 px → 765); drawGlyph passes it straight to FreeType.
long emKey(const Style& style) { return std::lround(emPixels(style) * 64); }

hb_font_t* scaledFont(int face, const Style& style) {
  Face& fc = *fonts().faces[face];
  const long key = emKey(style);
  auto it = fc.scaled.find(key);
  if (it != fc.scaled.end()) return it->second;
  // The sub-font shares the face and the named instance set on the unscaled font.
  hb_font_t* font = hb_font_create_sub_font(fc.unscaled);
  const int scale = static_cast<int>(std::lround(emPixels(style) * kShapingUnitsPerPixel));
  hb_font_set_scale(font, scale, scale);
  fc.scaled.emplace(key, font);
  return font;
}

// ---- Bidi and script runs ------------------------------------------------------------

struct Run {
  // The indices are half-open: [begin, end).
  std::size_t begin, end;  // indices into the line's characters
  FriBidiLevel level;
  int face;
  hb_script_t script;
};

// Rule L2: from the highest level down to the lowest odd one, reverse every
// stretch of runs at that level or above.
void reorderRuns(std::vector<Run>& runs) {
  if (runs.empty()) return;
  int highest = 0, lowestOdd = 255;  // FriBidiLevel is a signed char: 255 would not fit
  for (const Run& r : runs) {
    highest = std::max<int>(highest, r.level);
    if (r.level & 1) lowestOdd = std::min<int>(lowestOdd, r.level);
  }
  // For example, runs A B C D at levels 0 1 1 2 become A B C D after level 2 (D alone), then A D C
  // B after level 1. Level 0 is never reversed.
  for (int level = highest; level >= lowestOdd && level > 0; --level) {
    for (std::size_t i = 0; i < runs.size();) {
      if (runs[i].level < level) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < runs.size() && runs[j].level >= level) ++j;
      std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(i), runs.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }
}

}  // namespace

bool openFonts(const std::vector<std::string>& regularFiles, const std::vector<std::string>& boldFiles) {
  Fonts& f = fonts();
  // After a success, later calls change nothing.
  if (f.regular >= 0) return true;
  for (const std::string& path : regularFiles)
    if ((f.regular = openFace(path, 0)) >= 0) break;
  // Without any of the updater's regular files, the system font for 'A' stands in.
  if (f.regular < 0)
    for (const FontFace& system : fallbackFonts('A'))
      if ((f.regular = openFace(system.path, system.faceIndex)) >= 0) break;
  if (f.regular < 0) return false;
  for (const std::string& path : boldFiles)
    if ((f.bold = openFace(path, 0)) >= 0) break;
  const FT_Face regular = f.faces[f.regular]->drawingFace;
  // FreeType's descender is negative, so this is the full line extent. It is at least 1, since
  // emPixels and ascent divide by it.
  f.unitsPerLine = std::max(1.0f, static_cast<float>(regular->ascender - regular->descender));
  f.ascender = static_cast<float>(regular->ascender);
  return true;
}

float advance(const Style& style, char32_t code) {
  Fonts& f = fonts();
  if (f.regular < 0) return 0;
  auto& cache = f.advances[{emKey(style), style.bold}];
  if (auto it = cache.find(code); it != cache.end()) return it->second;
  float width = 0;
  if (code == '\t') {
    // The tab's width goes through the cached space advance.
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
  // The ascent is rounded to whole pixels. Without fonts, the whole size is the ascent.
  return f.regular < 0 ? style.size : std::round(f.ascender * style.size / f.unitsPerLine);
}

bool startsRightToLeft(std::string_view paragraph) {
  int isolates = 0;
  for (std::size_t at = 0; at < paragraph.size();) {
    const unsigned char byte = static_cast<unsigned char>(paragraph[at]);
    // This shortcut skips decoding and FriBidi lookups for ASCII.
    if (byte < 0x80) {  // ASCII: letters are strong left-to-right, the rest neutral
      if (byte == '\n') return false;
      // OR-ing with 0x20 folds uppercase onto lowercase, so one range test covers both cases.
      if (isolates == 0 && ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z')) return false;
      ++at;
      continue;
    }
    const Char c = decodeAt(paragraph, at);
    at += c.length;
    const FriBidiCharType type = fribidi_get_bidi_type(c.code);
    // The isolate initiators are counted and a pop closes one; an unmatched pop is ignored. Strong
    // characters inside isolates do not decide.
    if (c.code == 0x2066 || c.code == 0x2067 || c.code == 0x2068) {
      ++isolates;
    } else if (c.code == 0x2069) {
      if (isolates > 0) --isolates;
    } else if (isolates == 0 && type == FRIBIDI_TYPE_LTR) {
      return false;
    } else if (isolates == 0 && (type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL)) {
      return true;
    }
  }
  // With no strong character before the line feed or the end, the paragraph reads left to right.
  return false;
}

ShapedLine shapeLine(std::string_view line, bool rightToLeft, const Style& style) {
  ShapedLine shaped;
  const Fonts& f = fonts();
  if (f.regular < 0 || line.empty()) return shaped;

  // The characters as drawn; a tab becomes four spaces, a carriage return nothing.
  std::vector<FriBidiChar> codes;
  codes.reserve(line.size());
  for (std::size_t at = 0; at < line.size();) {
    const Char c = decodeAt(line, at);
    at += c.length;
    if (c.code == '\r') continue;
    if (c.code == '\t') {
      codes.insert(codes.end(), 4, ' ');
      continue;
    }
    codes.push_back(displayed(c.code));
  }
  const std::size_t count = codes.size();
  // A line made only of carriage returns shapes to nothing.
  if (count == 0) return shaped;

  std::vector<FriBidiCharType> types(count);
  std::vector<FriBidiBracketType> brackets(count);
  std::vector<FriBidiLevel> levels(count);
  fribidi_get_bidi_types(codes.data(), static_cast<FriBidiStrIndex>(count), types.data());
  // Bracket types let FriBidi apply the paired-bracket rule, so "(" and ")" resolve alike.
  fribidi_get_bracket_types(codes.data(), static_cast<FriBidiStrIndex>(count), types.data(), brackets.data());
  // The paragraph direction is the one given, not detected, so every line of a paragraph agrees.
  FriBidiParType direction = rightToLeft ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
  // If FriBidi fails, every character takes the paragraph's level.
  if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), static_cast<FriBidiStrIndex>(count),
                                           &direction, levels.data()))
    std::fill(levels.begin(), levels.end(), rightToLeft ? 1 : 0);

  // Font and script of each character: marks and invisible characters stay
  // with the character before them; common characters take their neighbours'.
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  std::vector<int> faceOf(count);
  std::vector<hb_script_t> scriptOf(count);
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t code = codes[i];
    // Characters that isDefaultIgnorable accepts keep the previous face. So do those that
    // continuesCluster accepts when the previous face has them, so that they stay in the previous
    // character's run.
    const bool follows = i > 0 && (isDefaultIgnorable(code) || (continuesCluster(code) && hasGlyph(faceOf[i - 1], code)));
    faceOf[i] = follows ? faceOf[i - 1] : faceFor(code, style.bold);
    hb_script_t script = hb_unicode_script(unicode, code);
    // Common, inherited and unknown characters take the script before them. Leading ones are left
    // invalid for the backward pass.
    if (script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN)
      script = i > 0 ? scriptOf[i - 1] : HB_SCRIPT_INVALID;
    scriptOf[i] = script;
  }
  // The backward pass gives leading characters the script after them. A line with no specific
  // script at all becomes Latin.
  for (std::size_t i = count; i-- > 0;)
    if (scriptOf[i] == HB_SCRIPT_INVALID) scriptOf[i] = i + 1 < count ? scriptOf[i + 1] : HB_SCRIPT_LATIN;

  std::vector<Run> runs;
  for (std::size_t i = 0; i < count; ++i) {
    if (!runs.empty() && runs.back().level == levels[i] && runs.back().face == faceOf[i] &&
        runs.back().script == scriptOf[i]) {
      runs.back().end = i + 1;
    } else {
      runs.push_back({i, i + 1, levels[i], faceOf[i], scriptOf[i]});
    }
  }
  reorderRuns(runs);

  hb_buffer_t* buffer = hb_buffer_create();
  float pen = 0;
  for (const Run& run : runs) {
    hb_buffer_clear_contents(buffer);
    // The whole line goes into the buffer with the run's offset and length, so HarfBuzz sees the
    // surrounding characters as context.
    hb_buffer_add_codepoints(buffer, codes.data(), static_cast<int>(count), static_cast<unsigned>(run.begin),
                             static_cast<int>(run.end - run.begin));
    hb_buffer_set_direction(buffer, (run.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, run.script);
    hb_buffer_set_language(buffer, hb_language_get_default());
    hb_shape(scaledFont(run.face, style), buffer, nullptr, 0);
    unsigned int glyphCount = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &glyphCount);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &glyphCount);
    for (unsigned int g = 0; g < glyphCount; ++g) {
      const float x = pen + static_cast<float>(positions[g].x_offset) / kShapingUnitsPerPixel;
      // HarfBuzz's y points up while a shaped line's y points down, hence the sign.
      const float y = -static_cast<float>(positions[g].y_offset) / kShapingUnitsPerPixel;
      shaped.glyphs.push_back({run.face, infos[g].codepoint, x, y});
      // The pen carries over between runs, which are in visual order, so every x is a position
      // from the line's left end.
      pen += static_cast<float>(positions[g].x_advance) / kShapingUnitsPerPixel;
    }
  }
  hb_buffer_destroy(buffer);
  shaped.width = pen;
  return shaped;
}

bool drawGlyph(int face, unsigned glyph, const Style& style, GlyphBitmap* out) {
  const Fonts& f = fonts();
  if (face < 0 || face >= static_cast<int>(f.faces.size())) return false;
  FT_Face ft = f.faces[face]->drawingFace;
  const FT_F26Dot6 em = emKey(style);
  // The em is set in 26.6 at 72 dpi, so one point is one pixel.
  if (FT_Set_Char_Size(ft, 0, em, 72, 72) != 0) return false;
  // Embedded bitmaps are skipped, so every glyph is an outline that can be emboldened and rendered
  // at any size.
  if (FT_Load_Glyph(ft, glyph, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) != 0) return false;
  FT_GlyphSlot slot = ft->glyph;
  // The heading is bold: a system font without a bold face of the updater's
  // own is thickened.
  if (style.bold && face != f.bold && slot->format == FT_GLYPH_FORMAT_OUTLINE)
    FT_Outline_Embolden(&slot->outline, em / 24);
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
  const FT_Bitmap& bitmap = slot->bitmap;
  out->width = static_cast<int>(bitmap.width);
  out->height = static_cast<int>(bitmap.rows);
  out->left = slot->bitmap_left;
  out->top = slot->bitmap_top;
  out->pixels.assign(static_cast<std::size_t>(out->width) * out->height, 0);
  // Rows are copied one by one because FreeType's pitch can exceed the width.
  for (int row = 0; row < out->height; ++row) {
    const unsigned char* source = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
    std::copy(source, source + out->width, out->pixels.begin() + static_cast<std::ptrdiff_t>(row) * out->width);
  }
  return true;
}

}  // namespace gui::text
