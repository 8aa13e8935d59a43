// The platform side of the GUI on Windows: the app mode from the registry,
// the dark title bar through DWM, high contrast and the system's colours,
// the window's messages that GLFW leaves alone, Segoe UI from the fonts
// folder, the user's locale.
#include <windows.h>
#include <dwmapi.h>

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <cwchar>
#include <initializer_list>
#include <string>
#include <vector>

#include "gui/accessibility/accessibility_win32.h"
#include "gui/gui_platform.h"
#include "gui/text/font_files_win32.h"
#include "system/system_win32.h"

namespace gui::platform {

namespace {

using sys::win32::narrow;

// The file of an installed font face, as the system's font list names it
// ("Segoe UI Bold (TrueType)" -> "segoeuib.ttf"): per-user fonts first, then
// the machine's; a bare file name lives in the fonts folder.
std::string registeredFontFile(const std::wstring& face, const std::string& folder) {
  const std::wstring value = face + L" (TrueType)";
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t file[MAX_PATH];
    DWORD size = sizeof file;
    if (RegGetValueW(root, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", value.c_str(),
                     RRF_RT_REG_SZ, nullptr, file, &size) != ERROR_SUCCESS)
      continue;
    const std::string path = narrow(file);
    if (path.empty()) continue;
    return text::win32::fontFilePath(path, folder);
  }
  return {};
}

// Segoe UI is the Windows UI font. Tahoma and Arial stand in on older
// systems, DejaVu Sans where the system's fonts come from elsewhere (Wine).
// Each face is looked up in the font list, then tried under its usual file
// name in the fonts folder.
std::vector<std::string> fontFiles(bool bold) {
  struct Face {
    const wchar_t* regular;
    const wchar_t* bold;
    const char* regularFile;
    const char* boldFile;
  };
  static const Face kFaces[] = {
      {L"Segoe UI", L"Segoe UI Bold", "segoeui.ttf", "segoeuib.ttf"},
      {L"Tahoma", L"Tahoma Bold", "tahoma.ttf", "tahomabd.ttf"},
      {L"Arial", L"Arial Bold", "arial.ttf", "arialbd.ttf"},
      {L"DejaVu Sans", L"DejaVu Sans Bold", "DejaVuSans.ttf", "DejaVuSans-Bold.ttf"},
  };
  const std::string folder = text::win32::fontsFolder();
  std::vector<std::string> files;
  for (const Face& face : kFaces) {
    const std::string registered = registeredFontFile(bold ? face.bold : face.regular, folder);
    if (!registered.empty()) files.push_back(registered);
    files.push_back(folder + "\\" + (bold ? face.boldFile : face.regularFile));
  }
  return files;
}

// Wine answers SPI_GETHIGHCONTRAST with "off" whatever the user chose, and
// refuses SPI_SETHIGHCONTRAST; Windows keeps the same switch in the registry
// value that Wine leaves alone, so there the registry's word counts.
bool runningOnWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool highContrastInRegistry() {
  wchar_t flags[32];
  DWORD size = sizeof flags;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Accessibility\\HighContrast", L"Flags", RRF_RT_REG_SZ,
                   nullptr, flags, &size) != ERROR_SUCCESS)
    return false;
  return (std::wcstoul(flags, nullptr, 10) & HCF_HIGHCONTRASTON) != 0;
}

bool highContrastOn() {
  HIGHCONTRASTW highContrast{};
  highContrast.cbSize = sizeof highContrast;
  if (SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof highContrast, &highContrast, 0) &&
      (highContrast.dwFlags & HCF_HIGHCONTRASTON))
    return true;
  return runningOnWine() && highContrastInRegistry();
}

std::uint32_t systemColor(int index) {
  const COLORREF color = GetSysColor(index);
  return (std::uint32_t{GetRValue(color)} << 16) | (std::uint32_t{GetGValue(color)} << 8) | GetBValue(color);
}

// GLFW's own window procedure; the window's messages pass through
// watchMessages first.
WNDPROC glfwWindowProc = nullptr;

LRESULT CALLBACK watchMessages(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTINGCHANGE:  // high contrast switched (SPI_SETHIGHCONTRAST), among others
    case WM_SYSCOLORCHANGE:
    case WM_THEMECHANGED:
      gui::systemColorsChanged();
      break;
    case WM_GETOBJECT: {
      LRESULT result = 0;
      if (answerGetObject(window, wParam, lParam, &result)) return result;
      break;
    }
    default:
      break;
  }
  return CallWindowProcW(glfwWindowProc, window, message, wParam, lParam);
}

}  // namespace

std::optional<SystemColors> highContrastColors() {
  if (!highContrastOn()) return std::nullopt;
  SystemColors colors;
  colors.window = systemColor(COLOR_WINDOW);
  colors.windowText = systemColor(COLOR_WINDOWTEXT);
  colors.buttonFace = systemColor(COLOR_BTNFACE);
  colors.buttonText = systemColor(COLOR_BTNTEXT);
  colors.highlight = systemColor(COLOR_HIGHLIGHT);
  colors.highlightText = systemColor(COLOR_HIGHLIGHTTEXT);
  colors.grayText = systemColor(COLOR_GRAYTEXT);
  colors.windowFrame = systemColor(COLOR_WINDOWFRAME);
  return colors;
}

// The app mode of Settings > Personalisation > Colours, and nothing else:
// variables that other tools set on Linux have no say here.
bool prefersDarkTheme() {
  DWORD lightApps = 1;
  DWORD size = sizeof lightApps;
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &lightApps, &size);
  return status == ERROR_SUCCESS && lightApps == 0;
}

std::vector<std::string> regularFontFiles() { return fontFiles(false); }
std::vector<std::string> boldFontFiles() { return fontFiles(true); }

void styleNativeWindow(GLFWwindow* window, bool dark) {
  HWND handle = glfwGetWin32Window(window);
  if (!handle) return;
  // Every GLFW window has the same procedure: the first one found is kept.
  const WNDPROC previous =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(watchMessages)));
  if (previous && previous != watchMessages) glfwWindowProc = previous;
  if (!dark) return;
  // DWMWA_USE_IMMERSIVE_DARK_MODE is 20 since Windows 10 20H1; builds before
  // it knew the same switch as 19. Older systems refuse both: no harm done.
  const BOOL enabled = TRUE;
  if (FAILED(DwmSetWindowAttribute(handle, 20, &enabled, sizeof enabled)))
    DwmSetWindowAttribute(handle, 19, &enabled, sizeof enabled);
}

// The user's default locale ("de-DE"), else the system's, else English.
std::string userLocale() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH];
  if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) > 1) return narrow(name);
  if (GetSystemDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) > 1) return narrow(name);
  return "en";
}

}  // namespace gui::platform
