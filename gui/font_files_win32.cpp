#include "gui/font_files_win32.h"

#include <windows.h>
#include <shlobj.h>

#include "system/system_win32.h"

namespace gui::win32 {

std::string fontsFolder() {
  wchar_t* known = nullptr;
  std::string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &known)) && known)
    folder = sys::win32::narrow(known);
  CoTaskMemFree(known);
  if (!folder.empty()) return folder;
  wchar_t windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (length > 0 && length < MAX_PATH) return sys::win32::narrow(std::wstring(windows, length)) + "\\Fonts";
  return "C:\\Windows\\Fonts";
}

std::string fontFilePath(const std::string& registered, const std::string& folder) {
  const bool absolute =
      registered.size() > 2 && (registered[1] == ':' || (registered[0] == '\\' && registered[1] == '\\'));
  return absolute ? registered : folder + "\\" + registered;
}

}  // namespace gui::win32
