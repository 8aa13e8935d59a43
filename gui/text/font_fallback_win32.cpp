// System fonts for characters that the updater's own fonts lack, found the way
// Windows finds them for its UI font: the FontLink\SystemLink chain of
// "Segoe UI" first, then the fonts installed in the system (the registry's
// font lists). Only faces with a Unicode character map that maps the
// character are offered.
//
// Each face is opened once: its coverage (the ranges of characters its
// character map holds) is kept and the file closed again. The Fonts folder is
// read only when no face of the chain has the character.
#include <windows.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gui/text/font_files_win32.h"
#include "gui/text/text_platform.h"
#include "system/characters.h"
#include "system/system_win32.h"

namespace gui::text::platform {

namespace {

const wchar_t kSystemLinkKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink";
const wchar_t kFontsKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
const wchar_t kUiFont[] = L"Segoe UI";

struct FaceCoverage {
  FontFace face;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // sorted, inclusive
  bool styled = false;                                // bold or italic

  bool has(char32_t code) const {
    auto after = std::upper_bound(ranges.begin(), ranges.end(), code,
                                  [](char32_t c, const std::pair<char32_t, char32_t>& r) { return c < r.first; });
    return after != ranges.begin() && code <= std::prev(after)->second;
  }
};

struct LibraryDone {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDone {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using FacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDone>;
struct KeyClose {
  void operator()(HKEY key) const { RegCloseKey(key); }
};

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool isOutlineFontFile(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = path.substr(dot + 1);
  for (const char* outline : {"ttf", "ttc", "otf", "otc"})
    if (sys::equalsIgnoringAsciiCase(extension, outline)) return true;
  return false;
}

class Catalogue {
 public:
  std::vector<FontFace> facesWith(char32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!library_) {
      FT_Library library = nullptr;
      if (FT_Init_FreeType(&library) != 0) return {};
      library_.reset(library);
      folder_ = win32::fontsFolder();
      readSystemLink();
    }
    std::vector<FontFace> found = matching(chain_, code);
    if (!found.empty()) return found;
    if (!installedRead_) {
      installedRead_ = true;
      readInstalledFonts();
    }
    return matching(installed_, code);
  }

 private:
  static std::vector<FontFace> matching(const std::vector<FaceCoverage>& faces, char32_t code) {
    std::vector<FontFace> plain, styled;
    for (const FaceCoverage& coverage : faces)
      if (coverage.has(code)) (coverage.styled ? styled : plain).push_back(coverage.face);
    plain.insert(plain.end(), styled.begin(), styled.end());
    return plain;
  }

  FacePtr open(const std::string& path, FT_Long index) {
    hb_blob_t* blob = openFontFile(path);
    if (!blob) return nullptr;
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library_.get(), reinterpret_cast<const FT_Byte*>(data), static_cast<FT_Long>(length),
                           index, &face) != 0) {
      hb_blob_destroy(blob);
      return nullptr;
    }
    // The face reads from the mapped bytes: they go when it does.
    face->generic.data = blob;
    face->generic.finalizer = [](void* object) {
      hb_blob_destroy(static_cast<hb_blob_t*>(static_cast<FT_Face>(object)->generic.data));
    };
    return FacePtr(face);
  }

  // The coverage of one face; false when it has no Unicode character map.
  static bool readCoverage(FT_Face face, FaceCoverage* coverage) {
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return false;
    FT_UInt glyph = 0;
    for (FT_ULong code = FT_Get_First_Char(face, &glyph); glyph != 0; code = FT_Get_Next_Char(face, code, &glyph)) {
      const char32_t c = static_cast<char32_t>(code);
      if (!coverage->ranges.empty() && coverage->ranges.back().second + 1 == c)
        coverage->ranges.back().second = c;
      else
        coverage->ranges.emplace_back(c, c);
    }
    coverage->styled = (face->style_flags & (FT_STYLE_FLAG_BOLD | FT_STYLE_FLAG_ITALIC)) != 0;
    return true;
  }

  // Whether a face answers to a name of the chain ("MS UI Gothic"): its
  // family name, or family and style ("Noto Sans CJK JP Bold").
  static bool answersTo(FT_Face face, const std::string& name) {
    if (!face->family_name) return false;
    const std::string family = face->family_name;
    if (sys::equalsIgnoringAsciiCase(family, name)) return true;
    return face->style_name && sys::equalsIgnoringAsciiCase(family + " " + face->style_name, name);
  }

  // One face of a file: the one named `faceName` in a collection (the first
  // face when none answers to it, or no name is given).
  void addChainFace(const std::string& path, const std::string& faceName) {
    FacePtr first = open(path, 0);
    if (!first) return;
    FT_Long chosen = 0;
    if (!faceName.empty() && !answersTo(first.get(), faceName)) {
      for (FT_Long index = 1; index < first->num_faces; ++index) {
        FacePtr face = open(path, index);
        if (face && answersTo(face.get(), faceName)) {
          chosen = index;
          break;
        }
      }
    }
    FacePtr face = chosen == 0 ? std::move(first) : open(path, chosen);
    FaceCoverage coverage;
    coverage.face = {path, static_cast<int>(chosen)};
    if (face && readCoverage(face.get(), &coverage)) chain_.push_back(std::move(coverage));
  }

  // Every face of a file.
  void addInstalledFile(const std::string& path) {
    for (FT_Long index = 0, count = 1; index < count; ++index) {
      FacePtr face = open(path, index);
      if (!face) return;
      count = face->num_faces;
      FaceCoverage coverage;
      coverage.face = {path, static_cast<int>(index)};
      if (readCoverage(face.get(), &coverage)) installed_.push_back(std::move(coverage));
    }
  }

  // The chain: "FILE.TTC,Face Name[,scale,scale]" or "FILE.TTF" per entry.
  void readSystemLink() {
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSystemLinkKey, kUiFont, RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size) !=
            ERROR_SUCCESS ||
        size == 0)
      return;
    std::wstring entries(size / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSystemLinkKey, kUiFont, RRF_RT_REG_MULTI_SZ, nullptr, entries.data(),
                     &size) != ERROR_SUCCESS)
      return;
    entries.resize(size / sizeof(wchar_t));
    for (std::size_t start = 0; start < entries.size();) {
      const std::size_t end = std::min(entries.find(L'\0', start), entries.size());
      const std::string entry = sys::win32::narrow(entries.substr(start, end - start));
      start = end + 1;
      const std::size_t comma = entry.find(',');
      const std::string file = trimmed(entry.substr(0, comma));
      if (file.empty()) continue;
      std::string faceName;
      if (comma != std::string::npos) faceName = trimmed(entry.substr(comma + 1, entry.find(',', comma + 1) - comma - 1));
      addChainFace(win32::fontFilePath(file, folder_), faceName);
    }
  }

  // The installed fonts: the machine's list, then the user's; each file once.
  void readInstalledFonts() {
    std::vector<std::string> seen;
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      HKEY opened = nullptr;
      if (RegOpenKeyExW(root, kFontsKey, 0, KEY_READ, &opened) != ERROR_SUCCESS) continue;
      const std::unique_ptr<std::remove_pointer_t<HKEY>, KeyClose> key(opened);
      for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        wchar_t data[MAX_PATH * 2];
        DWORD nameLength = ARRAYSIZE(name);
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LSTATUS status = RegEnumValueW(key.get(), index, name, &nameLength, nullptr, &type,
                                             reinterpret_cast<BYTE*>(data), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS || type != REG_SZ) continue;
        data[dataSize / sizeof(wchar_t)] = L'\0';
        const std::string path = win32::fontFilePath(sys::win32::narrow(data), folder_);
        const auto known = [&](const std::string& file) { return sys::equalsIgnoringAsciiCase(file, path); };
        if (!isOutlineFontFile(path) || std::any_of(seen.begin(), seen.end(), known)) continue;
        seen.push_back(path);
        addInstalledFile(path);
      }
    }
  }

  std::mutex mutex_;
  std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryDone> library_;
  std::string folder_;
  std::vector<FaceCoverage> chain_;
  bool installedRead_ = false;
  std::vector<FaceCoverage> installed_;
};

}  // namespace

std::vector<FontFace> fallbackFonts(char32_t code) {
  static Catalogue catalogue;
  return catalogue.facesWith(code);
}

}  // namespace gui::text::platform
