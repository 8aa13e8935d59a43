#pragma once
// Where Windows keeps its fonts, for the UI font's lookup (gui_win32.cpp) and
// the fallback fonts behind it (font_fallback_win32.cpp). The same file opens
// the font files for the text engine's platform contract (text_platform.h).
#include <string>

namespace gui::text::win32 {

// The system's Fonts folder: the known folder, else %WINDIR%\Fonts.
std::string fontsFolder();

// A font file as the registry's font lists name it: a full path as it is, a
// bare file name in the Fonts folder `folder`.
std::string fontFilePath(const std::string& registered, const std::string& folder);

}  // namespace gui::text::win32
