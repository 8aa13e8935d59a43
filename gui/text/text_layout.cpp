// The text engine's lines (text_layout.h): each put in the Unicode
// bidirectional order (FriBidi), cut into runs of one font and script and
// shaped (HarfBuzz), and its glyphs drawn (FreeType). The fonts are
// text_fonts.cpp's.
#include "gui/text/text_layout.h"

#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gui/text/text_chars.h"
#include "gui/text/text_fonts.h"

namespace gui::text {

namespace {

// ---- Bidi and script runs ------------------------------------------------------------

struct Run {
  // A half-open range over the displayed codes, not bytes: a tab there is already four spaces.
  std::size_t begin, end;  // indices into the line's characters
  // The bidi embedding level; an odd level runs right to left.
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
  // With only even levels lowestOdd stays 255 and nothing is reversed. Levels 0, 1, 1, 2: at 2 the
  // last run alone is reversed, then at 1 the stretch of the last three.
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

// Answers from the first strong character outside isolates: ASCII letters answer left-to-right at
// once without FriBidi, a line feed ends the paragraph as left-to-right, and characters between
// U+2066..U+2068 and U+2069 are skipped. With no strong character the answer is left-to-right.
bool startsRightToLeft(std::string_view paragraph) {
  int isolates = 0;
  for (std::size_t at = 0; at < paragraph.size();) {
    const unsigned char byte = static_cast<unsigned char>(paragraph[at]);
    if (byte < 0x80) {  // ASCII: letters are strong left-to-right, the rest neutral
      if (byte == '\n') return false;
      if (isolates == 0 && ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z')) return false;
      ++at;
      continue;
    }
    const Char c = decodeAt(paragraph, at);
    at += c.length;
    const FriBidiCharType type = fribidi_get_bidi_type(c.code);
    if (c.code == 0x2066 || c.code == 0x2067 || c.code == 0x2068) {
      ++isolates;
    } else if (c.code == 0x2069) {
      // A pop with no open isolate is ignored rather than taking the count below zero.
      if (isolates > 0) --isolates;
    } else if (isolates == 0 && type == FRIBIDI_TYPE_LTR) {
      return false;
    } else if (isolates == 0 && (type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL)) {
      return true;
    }
  }
  return false;
}

ShapedLine shapeLine(std::string_view line, bool rightToLeft, const Style& style) {
  ShapedLine shaped;
  const Fonts& f = fonts();
  // Without a regular font or with no text, the result has no glyphs and width 0.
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
  if (count == 0) return shaped;

  std::vector<FriBidiCharType> types(count);
  std::vector<FriBidiBracketType> brackets(count);
  std::vector<FriBidiLevel> levels(count);
  fribidi_get_bidi_types(codes.data(), static_cast<FriBidiStrIndex>(count), types.data());
  // The bracket types feed FriBidi's paired bracket rule.
  fribidi_get_bracket_types(codes.data(), static_cast<FriBidiStrIndex>(count), types.data(), brackets.data());
  FriBidiParType direction = rightToLeft ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
  // The paragraph direction is set by the caller; if FriBidi fails, every character takes the
  // paragraph's base level.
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
    // A mark stays in the previous character's font only when that font has the mark; invisible
    // formatting characters stay regardless.
    const bool follows = i > 0 && (isDefaultIgnorable(code) || (continuesCluster(code) && hasGlyph(faceOf[i - 1], code)));
    faceOf[i] = follows ? faceOf[i - 1] : faceFor(code, style.bold);
    hb_script_t script = hb_unicode_script(unicode, code);
    // Common, inherited and unknown scripts take the previous character's script; at the line's
    // start they stay invalid for the backward pass.
    if (script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN)
      script = i > 0 ? scriptOf[i - 1] : HB_SCRIPT_INVALID;
    scriptOf[i] = script;
  }
  // The backward pass gives leading neutrals the script after them, and Latin to a line with no
  // script at all: in "123 abc" the digits and space take Latin from the letters.
  for (std::size_t i = count; i-- > 0;)
    if (scriptOf[i] == HB_SCRIPT_INVALID) scriptOf[i] = i + 1 < count ? scriptOf[i + 1] : HB_SCRIPT_LATIN;

  // A run is a longest stretch sharing level, face and script; runs stay in logical order until
  // reorderRuns puts them in visual order.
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
    // The whole line goes in as context with only the run's stretch as the item, so shaping at a
    // run's edges can see the neighbouring characters.
    hb_buffer_add_codepoints(buffer, codes.data(), static_cast<int>(count), static_cast<unsigned>(run.begin),
                             static_cast<int>(run.end - run.begin));
    hb_buffer_set_direction(buffer, (run.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, run.script);
    hb_buffer_set_language(buffer, hb_language_get_default());
    // The glyphs come out in visual order within the run and the pen carries on across runs, so x
    // grows left to right over the whole line.
    hb_shape(scaledFont(run.face, style), buffer, nullptr, 0);
    unsigned int glyphCount = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &glyphCount);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &glyphCount);
    for (unsigned int g = 0; g < glyphCount; ++g) {
      // Positions are in 1/1024 px: an x_advance of 10240 moves the pen 10 pixels. y is negated
      // because HarfBuzz's y grows upward and the screen's downward.
      const float x = pen + static_cast<float>(positions[g].x_offset) / kShapingUnitsPerPixel;
      const float y = -static_cast<float>(positions[g].y_offset) / kShapingUnitsPerPixel;
      shaped.glyphs.push_back({run.face, infos[g].codepoint, x, y});
      pen += static_cast<float>(positions[g].x_advance) / kShapingUnitsPerPixel;
    }
  }
  hb_buffer_destroy(buffer);
  // The width is where the pen ends, the sum of every advance.
  shaped.width = pen;
  return shaped;
}

bool drawGlyph(int face, unsigned glyph, const Style& style, GlyphBitmap* out) {
  const Fonts& f = fonts();
  // An index outside the opened faces, -1 included, draws nothing.
  if (face < 0 || face >= static_cast<int>(f.faces.size())) return false;
  FT_Face ft = f.faces[face]->drawingFace;
  const FT_F26Dot6 em = emKey(style);
  // At 72 dpi a point is a pixel, so the 26.6 em key sets the size directly in pixels.
  if (FT_Set_Char_Size(ft, 0, em, 72, 72) != 0) return false;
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
  // Copied row by row because FreeType's pitch may differ from the width; the result is packed at
  // width bytes a row.
  out->pixels.assign(static_cast<std::size_t>(out->width) * out->height, 0);
  for (int row = 0; row < out->height; ++row) {
    const unsigned char* source = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
    std::copy(source, source + out->width, out->pixels.begin() + static_cast<std::ptrdiff_t>(row) * out->width);
  }
  return true;
}

}  // namespace gui::text
