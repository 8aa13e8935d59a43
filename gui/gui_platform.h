#pragma once
// What the shared GUI code (gui.cpp) asks of the platform: the theme the user
// prefers, where the fonts are, settings from the environment, and touches to
// the native window that GLFW does not offer. gui_posix.cpp implements it for
// Linux; a gui_win32.cpp does the same for Windows (app mode, dark title bar).
#include <string>
#include <vector>

struct GLFWwindow;

namespace gui::platform {

// Whether the user's desktop asks applications for a dark theme.
bool prefersDarkTheme();

// Font files to try, best first. None of them may exist: the caller then
// falls back to the toolkit's built-in font.
std::vector<std::string> regularFontFiles();
std::vector<std::string> boldFontFiles();

// A setting from the environment, in UTF-8; empty when unset.
std::string environmentValue(const char* name);

// Called once the native window exists, before it is shown (Windows: dark
// title bar when `dark`; nothing to do on X11).
void styleNativeWindow(GLFWwindow* window, bool dark);

}  // namespace gui::platform
