// The Windows side of the dialog's text: the system fonts behind the UI font,
// found through the registry as Windows finds them, and the line breaks that
// Uniscribe gives for the scripts without blanks between words. The fonts are
// Debian's Noto fonts, reached through Wine's Z: drive.
#include <windows.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/text/text_platform.h"
#include "support/win_support.h"

using namespace winsupport;

namespace {

const wchar_t kSystemLink[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink";
const wchar_t kFonts[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
const char kNoto[] = "Z:\\usr\\share\\fonts\\truetype\\noto\\";
const char kNotoCjk[] = "Z:\\usr\\share\\fonts\\opentype\\noto\\NotoSansCJK-Regular.ttc";

std::string systemFontsFolder() {
  wchar_t windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  return utf8(std::wstring(windows, length)) + "\\Fonts";
}

// The family name of a face as FreeType reads it; empty when it cannot be read.
std::string familyOf(const gui::text::platform::FontFace& face) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return {};
  std::string family;
  FT_Face opened = nullptr;
  const std::string bytes = readFile(face.path);  // by its wide name: the path may be any text
  if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()),
                         face.faceIndex, &opened) == 0) {
    if (opened->family_name) family = opened->family_name;
    FT_Done_Face(opened);
  }
  FT_Done_FreeType(library);
  return family;
}

// The registry as a Japanese or Arabic Windows might have it: Segoe UI's
// chain names a face inside a collection, a font by its full path and one by
// its bare name in the Fonts folder; Noto Sans Thai is installed for the user
// but in no chain, in a folder whose name no ANSI code page spells (as under
// the profile of a user named in Japanese).
class FontFallback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hebrewCopy_ = new std::string(systemFontsFolder() + "\\NotoSansHebrew-Regular.ttf");
    ASSERT_TRUE(CopyFileW(wide(std::string(kNoto) + "NotoSansHebrew-Regular.ttf").c_str(),
                          wide(*hebrewCopy_).c_str(), FALSE))
        << "cannot copy a font into " << systemFontsFolder();
    chain_ = new RegistryValue(HKEY_LOCAL_MACHINE, kSystemLink, L"Segoe UI");
    chain_->setMultiString({wide(std::string(kNotoCjk) + ",Noto Sans CJK KR,128,96"),
                            wide(std::string(kNoto) + "NotoSansArabic-Regular.ttf,Noto Sans Arabic"),
                            L"NotoSansHebrew-Regular.ttf", L"missing.ttc,Missing Face"});
    userFonts_ = new TempDir;
    const std::string userFolder = *userFonts_ / "\u6E21\u8FBA Zo\u00EB";  // 渡辺 Zoë
    makeFolder(userFolder);
    const std::string thaiCopy = userFolder + "\\NotoSansThai-Regular.ttf";
    ASSERT_TRUE(CopyFileW(wide(std::string(kNoto) + "NotoSansThai-Regular.ttf").c_str(), wide(thaiCopy).c_str(), FALSE));
    thai_ = new RegistryValue(HKEY_CURRENT_USER, kFonts, L"Noto Sans Thai (TrueType)");
    thai_->setString(wide(thaiCopy));
  }
  static void TearDownTestSuite() {
    delete chain_;
    delete thai_;
    delete userFonts_;
    if (hebrewCopy_) DeleteFileW(wide(*hebrewCopy_).c_str());
    delete hebrewCopy_;
  }

  static RegistryValue* chain_;
  static RegistryValue* thai_;
  static TempDir* userFonts_;
  static std::string* hebrewCopy_;
};

RegistryValue* FontFallback::chain_ = nullptr;
RegistryValue* FontFallback::thai_ = nullptr;
TempDir* FontFallback::userFonts_ = nullptr;
std::string* FontFallback::hebrewCopy_ = nullptr;

TEST_F(FontFallback, TheChainComesFirstThenTheInstalledFonts) {
  struct Case {
    const char* what;
    char32_t code;
    std::string family;  // of the first face offered
  };
  const Case cases[] = {
      {"Hangul, from the collection's face that the chain names", U'\uD55C', "Noto Sans CJK KR"},
      {"a kanji, the same face: it comes first in the chain", U'\u65E5', "Noto Sans CJK KR"},
      {"Arabic, a chain entry with a full path", U'\u0628', "Noto Sans Arabic"},
      {"Hebrew, a chain entry named by file in the Fonts folder", U'\u05D0', "Noto Sans Hebrew"},
  };
  for (const Case& c : cases) {
    const std::vector<gui::text::platform::FontFace> faces = gui::text::platform::fallbackFonts(c.code);
    ASSERT_FALSE(faces.empty()) << c.what;
    EXPECT_EQ(familyOf(faces.front()), c.family) << c.what << ": " << faces.front().path;
  }
  // Thai is in no font of the chain: the installed fonts are searched (Wine
  // lists the host's fonts there too), the user's own among them.
  std::vector<std::string> thai;
  const std::vector<gui::text::platform::FontFace> thaiFaces = gui::text::platform::fallbackFonts(U'\u0E01');
  for (const gui::text::platform::FontFace& face : thaiFaces) thai.push_back(familyOf(face));
  EXPECT_NE(std::find(thai.begin(), thai.end(), "Noto Sans Thai"), thai.end());
  const auto isUsersCopy = [](const gui::text::platform::FontFace& face) { return face.path.find("Zo\u00EB") != std::string::npos; };
  EXPECT_TRUE(std::any_of(thaiFaces.begin(), thaiFaces.end(), isUsersCopy)) << "the user's font is not offered";
  EXPECT_EQ(std::count(thai.begin(), thai.end(), "Noto Sans CJK KR"), 0);
  // The Arabic font has no kana: only the CJK face is offered from the chain.
  const std::vector<gui::text::platform::FontFace> kana = gui::text::platform::fallbackFonts(U'\u3042');
  ASSERT_EQ(kana.size(), 1u);
  EXPECT_EQ(kana.front().faceIndex, 1);
}

TEST_F(FontFallback, ACharacterNoFontHasGetsNone) {
  EXPECT_TRUE(gui::text::platform::fallbackFonts(U'\U0010FFFD').empty());
  EXPECT_TRUE(gui::text::platform::fallbackFonts(U'\U000E01EF').empty());
}

// Where a line may start, as Uniscribe sees it; the layout adds its own rules
// for blanks, clusters and South-East Asian text on top.
TEST(UnicodeBreaks, IdeographsBreakAnywhereButNotAroundTheirPunctuation) {
  struct Case {
    const char* what;
    std::u32string text;
    std::vector<bool> allowed;
  };
  const Case cases[] = {
      {"between ideographs", U"\u65E5\u672C\u8A9E", {false, true, true}},
      {"not before the ideographic full stop", U"\u65E5\u672C\u3002\u8A9E", {false, true, false, true}},
      {"not after an opening bracket, not before a closing one",
       U"\u300C\u65E5\u672C\u300D", {false, false, true, false}},
      {"after a blank, before an ideograph", U"Get \u66F4\u65B0", {false, false, false, false, true, true}},
      {"not inside a Latin word", U"Error", {false, false, false, false, false}},
      {"not before a combining mark", U"\u65E5e\u0301", {false, true, false}},
      {"counted by characters, not UTF-16 units", U"\U00020000 \u65E5", {false, false, true}},
  };
  for (const Case& c : cases) {
    const std::vector<char32_t> codes(c.text.begin(), c.text.end());
    EXPECT_EQ(gui::text::platform::unicodeBreakOpportunities(codes), c.allowed) << c.what;
  }
}

}  // namespace
