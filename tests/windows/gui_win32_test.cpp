// The Windows side of the GUI: the app mode and the fonts come from the
// user's registry, as Settings and the font installer leave them.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gui/gui_platform.h"
#include "gui/gui_rules.h"
#include "win_support.h"

using namespace winsupport;

namespace {

const wchar_t kPersonalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
const wchar_t kFonts[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

}  // namespace

TEST(Theme, DarkExactlyWhenAppsDoNotUseTheLightTheme) {
  RegistryValue appMode(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
  _putenv_s("QUORLA_THEME", "");
  struct Case {
    const char* what;
    std::optional<DWORD> value;
    bool dark;
  } cases[] = {{"dark app mode", 0u, true}, {"light app mode", 1u, false}, {"never chosen", std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.value) {
      appMode.setDword(*c.value);
    } else {
      appMode.remove();
    }
    EXPECT_EQ(gui::platform::prefersDarkTheme(), c.dark);
  }
  appMode.setDword(0);
  _putenv_s("QUORLA_THEME", "light");
  EXPECT_FALSE(gui::prefersDarkTheme());
  appMode.setDword(1);
  _putenv_s("QUORLA_THEME", "dark");
  EXPECT_TRUE(gui::prefersDarkTheme());
  _putenv_s("QUORLA_THEME", "");
}

TEST(Fonts, SegoeUiComesFirstAsTheFontListNamesIt) {
  RegistryValue regular(HKEY_CURRENT_USER, kFonts, L"Segoe UI (TrueType)");
  RegistryValue bold(HKEY_CURRENT_USER, kFonts, L"Segoe UI Bold (TrueType)");
  TempDir dir;
  // A font installed for this user alone: the list holds its full path.
  regular.setString(wide(dir / "Segoe UI Regular.ttf"));
  bold.setString(L"segoeuib-custom.ttf");  // a bare name: in the fonts folder
  const std::vector<std::string> regularFiles = gui::platform::regularFontFiles();
  const std::vector<std::string> boldFiles = gui::platform::boldFontFiles();
  ASSERT_FALSE(regularFiles.empty());
  ASSERT_FALSE(boldFiles.empty());
  EXPECT_EQ(regularFiles.front(), dir / "Segoe UI Regular.ttf");

  wchar_t windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  const std::string fontsFolder = utf8(std::wstring(windows, length)) + "\\Fonts";
  EXPECT_EQ(_stricmp(boldFiles.front().c_str(), (fontsFolder + "\\segoeuib-custom.ttf").c_str()), 0)
      << boldFiles.front();
  // The usual file name follows as a fallback.
  EXPECT_EQ(_stricmp(regularFiles[1].c_str(), (fontsFolder + "\\segoeui.ttf").c_str()), 0) << regularFiles[1];
}

TEST(Fonts, WithoutSegoeUiAnotherInstalledFaceIsOffered) {
  RegistryValue regular(HKEY_CURRENT_USER, kFonts, L"Segoe UI (TrueType)");
  regular.remove();
  // Whatever this system has installed of the fallback faces is on the list
  // by its registered file, before any guessed name of a later face.
  bool anyExisting = false;
  for (const std::string& file : gui::platform::regularFontFiles()) anyExisting = anyExisting || exists(file);
  EXPECT_TRUE(anyExisting) << "no usable font file for the window";
}
