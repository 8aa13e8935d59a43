#pragma once
// Everything a port of the GUI provides. Here: the theme the desktop prefers,
// where the updater's fonts are, the user's language, and touches to the
// native window that GLFW does not offer (gui_linux.cpp, gui_win32.cpp).
// The rest of the contract sits with the code that asks for it:
// text/text_platform.h for the text engine (how a font file opens, the
// system's fonts, line breaks) and the platform section of accessibility.h
// (accessibility_linux.cpp, accessibility_win32.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct GLFWwindow;

namespace gui::platform {

// Whether the user asks applications for a dark theme (Linux: QUORLA_THEME,
// else the GTK theme's variant; Windows: the app mode alone).
bool prefersDarkTheme();

// Font files to try, best first. None of them may exist: the caller then
// falls back to the toolkit's built-in font.
std::vector<std::string> regularFontFiles();
std::vector<std::string> boldFontFiles();

// The user's language as the system reports it (Linux: LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG; Windows: the user's default locale, then the system's).
std::string userLocale();

// Called once the native window exists, before it is shown (Windows: dark
// title bar when `dark`, and the window's messages that GLFW leaves alone:
// changes of the system's colours; nothing to do on X11).
void styleNativeWindow(GLFWwindow* window, bool dark);

// The colours of the user's high-contrast theme, as the system gives them
// (0xRRGGBB).
struct SystemColors {
  std::uint32_t window, windowText;
  std::uint32_t buttonFace, buttonText;
  std::uint32_t highlight, highlightText;
  std::uint32_t grayText;
  std::uint32_t windowFrame;  // the edge of a window
  bool operator==(const SystemColors& other) const {
    return window == other.window && windowText == other.windowText && buttonFace == other.buttonFace &&
           buttonText == other.buttonText && highlight == other.highlight &&
           highlightText == other.highlightText && grayText == other.grayText && windowFrame == other.windowFrame;
  }
  bool operator!=(const SystemColors& other) const { return !(*this == other); }
};

// The system's colours while the user has high contrast switched on; none
// when it is off (and on Linux, which has no such switch).
std::optional<SystemColors> highContrastColors();

}  // namespace gui::platform

namespace gui {

// The platform calls this on the UI thread when the system announces that
// its colours or its high-contrast setting may have changed.
void systemColorsChanged();

}  // namespace gui
