#include "gui/font_files_win32.h"

#include <windows.h>
#include <shlobj.h>

#include <hb.h>

#include "gui/gui_platform.h"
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

namespace gui::platform {

// HarfBuzz and FreeType open a named file through the ANSI code page (and
// HarfBuzz's conversion is not even that), so a font installed for one user,
// under a profile folder whose name has other characters, would not be
// found: the file is opened by its wide name and mapped here.
hb_blob_t* openFontFile(const std::string& path) {
  const HANDLE file = CreateFileW(sys::win32::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size{};
  HANDLE section = nullptr;
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart <= 0x7FFFFFFF)
    section = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  void* view = section ? MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0) : nullptr;
  if (section) CloseHandle(section);  // the view keeps the section and the file
  CloseHandle(file);
  if (!view) return nullptr;
  return hb_blob_create(static_cast<const char*>(view), static_cast<unsigned>(size.QuadPart),
                        HB_MEMORY_MODE_READONLY_MAY_MAKE_WRITABLE, view,
                        [](void* mapped) { UnmapViewOfFile(mapped); });
}

}  // namespace gui::platform
