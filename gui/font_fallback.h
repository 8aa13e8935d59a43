#pragma once
// Where the dialog's text finds a glyph that the updater's own fonts lack: the
// system's fonts, asked per character. One file per platform implements it:
// font_fallback_linux.cpp (fontconfig), font_fallback_win32.cpp (the registry's
// FontLink\SystemLink chain of the UI font, then the Fonts folder).
//
// The portable text code around it (text layout, glyph cache) uses FreeType,
// HarfBuzz, FriBidi and libunibreak directly; libraqm is not used.
#include <string>
#include <vector>

namespace gui {

struct FontFace {
  std::string path;
  int faceIndex = 0;
};

// System fonts to try, best first, for a character that the updater's own
// fonts lack (Linux: fontconfig; Windows: the FontLink\SystemLink chain of the
// UI font, then the Fonts folder).
std::vector<FontFace> fallbackFonts(char32_t code);

}  // namespace gui
