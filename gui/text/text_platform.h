#pragma once
// Everything a port of the text engine provides: how a font file opens, the
// system's fonts behind the updater's own for the characters those lack, and
// the Unicode line break opportunities. Linux: font_files_posix.cpp (the file
// opened by HarfBuzz), font_fallback_linux.cpp (fontconfig) and
// unicode_breaks_unibreak.cpp (libunibreak). Windows: font_files_win32.cpp,
// font_fallback_win32.cpp (the registry's FontLink\SystemLink chain of the UI
// font, then the Fonts folder) and unicode_breaks_win32.cpp (Uniscribe, the
// system's own line breaker: no libunibreak is built for Windows).
//
// The portable text code around it (text layout, glyph cache) uses FreeType,
// HarfBuzz, FriBidi and libunibreak directly; libraqm is not used.
#include <string>
#include <vector>

struct hb_blob_t;

namespace gui::text::platform {

// A font file's bytes, mapped, for HarfBuzz and FreeType alike; null when it
// cannot be opened. The path is UTF-8 on every platform.
hb_blob_t* openFontFile(const std::string& path);

struct FontFace {
  std::string path;
  int faceIndex = 0;
};

// System fonts to try, best first, for a character that the updater's own
// fonts lack (Linux: fontconfig; Windows: the FontLink\SystemLink chain of the
// UI font, then the Fonts folder).
std::vector<FontFace> fallbackFonts(char32_t code);

// Line break opportunities by the Unicode line breaking rules (UAX #14), for
// the scripts that do not separate their words by blanks: allowed[k] tells
// whether a line may start at character k of `codes`; allowed[0] is always
// false.
std::vector<bool> unicodeBreakOpportunities(const std::vector<char32_t>& codes);

}  // namespace gui::text::platform
