#include "gui/text/font_files_win32.h"

#include <windows.h>
#include <shlobj.h>

#include <hb.h>

#include <utility>

#include "gui/text/text_platform.h"
#include "system/system.h"
#include "system/system_win32.h"

namespace gui::text::win32 {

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

}  // namespace gui::text::win32

namespace gui::text::platform {

// HarfBuzz and FreeType open a named file through the ANSI code page (and
// HarfBuzz's conversion is not even that), so a font installed for one user,
// under a profile folder whose name has other characters, would not be
// found: the system layer maps the file by its UTF-8 name, and the blob holds
// the mapping until HarfBuzz lets it go.
hb_blob_t* openFontFile(const std::string& path) {
  sys::MapResult mapped = sys::mapFile(path);
  if (mapped.error || mapped.content.size() == 0 || mapped.content.size() > 0x7FFFFFFF) return nullptr;
  auto* held = new sys::MappedFile(std::move(mapped.content));
  return hb_blob_create(held->data(), static_cast<unsigned>(held->size()), HB_MEMORY_MODE_READONLY_MAY_MAKE_WRITABLE,
                        held, [](void* mapping) { delete static_cast<sys::MappedFile*>(mapping); });
}

}  // namespace gui::text::platform
