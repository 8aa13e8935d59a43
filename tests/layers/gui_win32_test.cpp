// The Windows side of the GUI: the app mode and the fonts come from the
// user's registry, as Settings and the font installer leave them; a move to a
// monitor of another scale resizes the window as Windows sees it.
#include <windows.h>

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>

#include "gui/gui.h"
#include "gui/gui_platform.h"
#include "support/environment.h"
#include "support/scale_steps.h"
#include "support/win_support.h"

using namespace winsupport;

namespace {

const wchar_t kPersonalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
const wchar_t kFonts[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

}  // namespace

// The app mode decides alone: the theme variables of Linux desktops, which
// other tools may leave set on Windows, are not read.
TEST(Theme, DarkExactlyWhenAppsDoNotUseTheLightTheme) {
  RegistryValue appMode(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
  struct Case {
    const char* what;
    std::optional<DWORD> value;
    const char* quorlaTheme;
    const char* gtkTheme;
    bool dark;
  } cases[] = {
      {"dark app mode", 0u, "", "", true},
      {"light app mode", 1u, "", "", false},
      {"never chosen", std::nullopt, "", "", false},
      {"dark app mode, Linux variables light", 0u, "light", "Adwaita", true},
      {"light app mode, Linux variables dark", 1u, "dark", "Adwaita:dark", false},
      {"never chosen, Linux variables dark", std::nullopt, "dark", "Adwaita:dark", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.value) {
      appMode.setDword(*c.value);
    } else {
      appMode.remove();
    }
    testing_support::ScopedEnvironment env;
    env.set("QUORLA_THEME", c.quorlaTheme);
    env.set("GTK_THEME", c.gtkTheme);
    EXPECT_EQ(gui::platform::prefersDarkTheme(), c.dark);
  }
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

// The program is per-monitor aware: on a move to a monitor of another scale
// Windows leaves the window as it is and GLFW calls the content-scale
// callback, called here as GLFW calls it, for the steps of a move between
// monitors (support/scale_steps.h). The window then measures 400 × 120
// units at the new scale as Windows reports it, its text is rasterised for
// that scale, and a resize that Windows is asked for (as a drag of the frame
// or the system's own suggestion on the move would ask) leaves it so.
TEST(ScaleChange, TheWindowTakesItsSizeAtTheNewScaleAndKeepsIt) {
  testing_support::ScopedEnvironment env;
  env.unset("QUORLA_UI_SCALE");
  std::string error;
  ASSERT_TRUE(gui::init(&error)) << error;
  gui::Window& window = gui::newWindow("Quorla Updater");
  gui::resize(window, 400, 120);
  gui::setFixedSize(window);
  gui::centerOnScreen(window);
  gui::Label statusLine{"Preparing for update..."};
  gui::ProgressBar bar;
  gui::setContent(window, statusLine, bar);

  bool checked = false;
  gui::post([&] {
    GLFWwindow* native = glfwGetCurrentContext();
    const HWND handle = glfwGetWin32Window(native);
    const GLFWwindowcontentscalefun callback = glfwSetWindowContentScaleCallback(native, nullptr);
    glfwSetWindowContentScaleCallback(native, callback);
    EXPECT_NE(callback, nullptr) << "no content-scale callback on the window";
    for (const testing_support::ScaleStep& c : testing_support::kScaleSteps) {
      if (!callback) break;
      SCOPED_TRACE(testing::Message() << "monitor scale " << c.monitorScale);
      callback(native, c.monitorScale, c.monitorScale);
      RECT client{};
      GetClientRect(handle, &client);
      EXPECT_EQ(client.right, static_cast<LONG>(c.width));
      EXPECT_EQ(client.bottom, static_cast<LONG>(c.height));
      EXPECT_EQ(ImGui::GetIO().FontDefault->FontSize, c.fontSize);

      RECT frame{};
      GetWindowRect(handle, &frame);
      SetWindowPos(handle, nullptr, 0, 0, frame.right - frame.left + 100, frame.bottom - frame.top + 50,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      GetClientRect(handle, &client);
      EXPECT_EQ(client.right, static_cast<LONG>(c.width)) << "resized past its fixed size";
      EXPECT_EQ(client.bottom, static_cast<LONG>(c.height)) << "resized past its fixed size";
    }
    checked = true;
    gui::closeWindow(window);
  });
  ASSERT_TRUE(gui::showAndRun(window, &error)) << error;
  EXPECT_TRUE(checked);
}
