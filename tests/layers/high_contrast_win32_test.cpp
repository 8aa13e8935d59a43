// High contrast: while the user has it on, the window is painted in the
// system's colours, read back from the window's own picture. A program of its
// own: the window's event loop runs once per process.
#include <windows.h>

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/gui.h"
#include "gui/gui_internal.h"
#include "support/environment.h"
#include "support/ui_steps.h"
#include "support/win_support.h"

using namespace winsupport;

namespace {

const wchar_t kPersonalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// High contrast as the user switches it: Windows' switch (refused by Wine)
// and the registry's copy of it (what Wine's programs are given instead).
class HighContrastSwitch {
 public:
  HighContrastSwitch() : flags_(HKEY_CURRENT_USER, L"Control Panel\\Accessibility\\HighContrast", L"Flags") {
    saved_.cbSize = sizeof saved_;
    SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof saved_, &saved_, 0);
  }
  ~HighContrastSwitch() { SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof saved_, &saved_, 0); }
  void set(bool on) {
    flags_.setString(on ? L"127" : L"126");
    HIGHCONTRASTW highContrast{};
    highContrast.cbSize = sizeof highContrast;
    highContrast.dwFlags = HCF_AVAILABLE | (on ? HCF_HIGHCONTRASTON : 0);
    SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof highContrast, &highContrast, 0);
  }

 private:
  RegistryValue flags_;
  HIGHCONTRASTW saved_{};
};

// System colours set for a test, put back at its end.
class SystemColorsSet {
 public:
  SystemColorsSet(std::vector<INT> elements, std::vector<COLORREF> colors) : elements_(std::move(elements)) {
    for (INT element : elements_) saved_.push_back(GetSysColor(element));
    SetSysColors(static_cast<int>(elements_.size()), elements_.data(), colors.data());
  }
  ~SystemColorsSet() { SetSysColors(static_cast<int>(elements_.size()), elements_.data(), saved_.data()); }

 private:
  std::vector<INT> elements_;
  std::vector<COLORREF> saved_;
};

// The window's picture as it is on screen, top row first, 0xRRGGBB.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  // Pixels nearer `color` than `background`: text drawn in `color` over
  // `background`, its edges smoothed, is mostly such pixels.
  int countNearer(std::uint32_t color, std::uint32_t background, int left, int top, int right, int bottom) const {
    auto distance = [](std::uint32_t a, std::uint32_t b) {
      int sum = 0;
      for (int shift : {0, 8, 16}) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        sum += d * d;
      }
      return sum;
    };
    int n = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, height); ++y)
      for (int x = std::max(left, 0); x < std::min(right, width); ++x)
        n += distance(at(x, y), color) < distance(at(x, y), background);
    return n;
  }
  int count(std::uint32_t color, int left, int top, int right, int bottom) const {
    int n = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, height); ++y)
      for (int x = std::max(left, 0); x < std::min(right, width); ++x) n += at(x, y) == color;
    return n;
  }
};

Picture readBuffer(GLFWwindow* native, GLenum buffer) {
  Picture picture;
  glfwGetFramebufferSize(native, &picture.width, &picture.height);
  std::vector<unsigned char> rgba(static_cast<std::size_t>(picture.width) * picture.height * 4);
  glReadBuffer(buffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, picture.width, picture.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const unsigned char* p = &rgba[(static_cast<std::size_t>(picture.height - 1 - y) * picture.width + x) * 4];
      picture.pixels[static_cast<std::size_t>(y) * picture.width + x] = (p[0] << 16) | (p[1] << 8) | p[2];
    }
  return picture;
}

// The picture on screen. Wine's OpenGL gives no front buffer to read; there
// the back buffer still holds the frame last shown, which is the same.
Picture readScreen(GLFWwindow* native) {
  Picture picture = readBuffer(native, GL_FRONT);
  if (std::all_of(picture.pixels.begin(), picture.pixels.end(), [](std::uint32_t p) { return p == 0; }))
    picture = readBuffer(native, GL_BACK);
  return picture;
}

std::uint32_t rgb(COLORREF color) { return (GetRValue(color) << 16) | (GetGValue(color) << 8) | GetBValue(color); }

}  // namespace

// With high contrast on, every part of the window is drawn in the system's
// colours: the window and the status text, the bar's fill with its
// percentage in the highlight's text colour, the dialog's panel and button,
// the focus ring in the highlight, the panel's frame in the colour of a
// window's edge. Nothing is blended (no shade under the dialog). Switching
// high contrast on and off while the window is open is followed at once;
// off, the light theme comes back as it was.
TEST(HighContrast, TheWindowTakesTheSystemsColoursAndFollowsTheSwitch) {
  testing_support::ScopedEnvironment env;
  env.unset("QUORLA_UI_SCALE");
  RegistryValue appMode(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
  appMode.setDword(1);
  HighContrastSwitch highContrast;
  highContrast.set(false);
  // Colours no theme of the program has, so that each one found on screen
  // can only have come from the system.
  const COLORREF window = RGB(0x10, 0x20, 0x30), windowText = RGB(0xF0, 0xE0, 0x10), buttonFace = RGB(0x50, 0x00, 0x50),
                 buttonText = RGB(0x00, 0xFF, 0x80), highlight = RGB(0x20, 0xC0, 0xF0),
                 highlightText = RGB(0x80, 0x00, 0x00), grayText = RGB(0x70, 0x70, 0x70),
                 windowFrame = RGB(0xFF, 0x80, 0x40);
  SystemColorsSet colors({COLOR_WINDOW, COLOR_WINDOWTEXT, COLOR_BTNFACE, COLOR_BTNTEXT, COLOR_HIGHLIGHT,
                          COLOR_HIGHLIGHTTEXT, COLOR_GRAYTEXT, COLOR_WINDOWFRAME},
                         {window, windowText, buttonFace, buttonText, highlight, highlightText, grayText, windowFrame});

  std::string error;
  UpdaterWindow updater;
  ASSERT_TRUE(updater.open("Downloading update...", 0.5, &error)) << error;
  gui::Window& guiWindow = *updater.window;

  auto native = [] { return glfwGetCurrentContext(); };
  auto settingChanged = [&] { SendMessageW(glfwGetWin32Window(native()), WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0); };
  // The bar spans the content box's width below the status line: a row
  // through its middle, and its left and right quarters.
  struct BarRow {
    int y, left, right;
  };
  auto barRow = [](const Picture& picture) {
    // The first row below the status line's middle that is the highlight at
    // the left eighth is the top of the bar's fill.
    for (int y = picture.height / 4; y < picture.height; ++y)
      if (picture.count(rgb(highlight), picture.width / 8, y, picture.width / 8 + 1, y + 1))
        return BarRow{y + 3, picture.width / 8, picture.width * 7 / 8};
    return BarRow{-1, 0, 0};
  };
  std::uint32_t lightBackground = 0;
  bool checked = false;
  runSteps({
      [&] {
        const Picture off = readScreen(native());
        lightBackground = off.at(1, 1);
        EXPECT_NE(lightBackground, rgb(window)) << "high contrast is off";
        EXPECT_EQ(off.count(rgb(highlight), 0, 0, off.width, off.height), 0);
        highContrast.set(true);
        settingChanged();
      },
      [&] {
        const Picture on = readScreen(native());
        EXPECT_EQ(on.at(1, 1), rgb(window));
        EXPECT_EQ(on.at(on.width - 2, on.height - 2), rgb(window));
        // The status line, top left: its text in the window text colour.
        EXPECT_GT(on.countNearer(rgb(windowText), rgb(window), 0, 0, on.width / 2, on.height / 3), 20);
        const BarRow row = barRow(on);
        ASSERT_GE(row.y, 0) << "no bar filled with the system's highlight";
        EXPECT_EQ(on.at(row.left, row.y), rgb(highlight));
        EXPECT_EQ(on.at(row.right, row.y), rgb(window));
        // "50%" straddles the fill's edge: its left part in the highlight's
        // text colour, its right part in the window text colour.
        const int middle = on.width / 2;
        EXPECT_GT(on.countNearer(rgb(highlightText), rgb(highlight), middle - on.width / 10, row.y - 12, middle,
                                 row.y + 12),
                  5);
        EXPECT_GT(on.countNearer(rgb(windowText), rgb(window), middle, row.y - 12, middle + on.width / 10, row.y + 12),
                  5);
        gui::showErrorDialog(guiWindow, "Failed to retrieve data", {});
      },
      [&] { gui::dialogKey(guiWindow, GLFW_KEY_TAB, GLFW_PRESS); },
      [&] {
        const Picture dialog = readScreen(native());
        // No shade: the window's corner keeps the system's colour exactly.
        EXPECT_EQ(dialog.at(1, 1), rgb(window));
        // The button's face, its label, and the focus ring around it.
        int left = dialog.width, top = dialog.height, right = -1, bottom = -1;
        for (int y = 0; y < dialog.height; ++y)
          for (int x = 0; x < dialog.width; ++x)
            if (dialog.at(x, y) == rgb(buttonFace)) {
              left = std::min(left, x), right = std::max(right, x);
              top = std::min(top, y), bottom = std::max(bottom, y);
            }
        ASSERT_GE(right, 0) << "no button face in the system's colour";
        EXPECT_GT(dialog.countNearer(rgb(buttonText), rgb(buttonFace), left, top, right, bottom), 5) << "label";
        EXPECT_GT(dialog.count(rgb(highlight), left - 6, top - 6, right + 7, top), 10) << "focus ring above";
        EXPECT_GT(dialog.count(rgb(highlight), left - 6, bottom + 1, right + 7, bottom + 7), 10) << "focus ring below";
        // The panel, the window's colour on the window's colour, is one box
        // framed in the system's colour for a window's edge: the nearest
        // line of it on each side of the button, whole, and none of it
        // outside (the status line and the bar's outline that show beside
        // the panel are the content's, not the dialog's).
        const std::uint32_t frame = rgb(windowFrame);
        int frameLeft = -1, frameRight = -1, frameTop = -1, frameBottom = -1;
        for (int x = left - 1; x >= 0 && frameLeft < 0; --x)
          if (dialog.count(frame, x, 0, x + 1, dialog.height) > dialog.height / 3) frameLeft = x;
        for (int x = right + 1; x < dialog.width && frameRight < 0; ++x)
          if (dialog.count(frame, x, 0, x + 1, dialog.height) > dialog.height / 3) frameRight = x;
        for (int y = top - 1; y >= 0 && frameTop < 0; --y)
          if (dialog.count(frame, 0, y, dialog.width, y + 1) > dialog.width / 3) frameTop = y;
        for (int y = bottom + 1; y < dialog.height && frameBottom < 0; ++y)
          if (dialog.count(frame, 0, y, dialog.width, y + 1) > dialog.width / 3) frameBottom = y;
        ASSERT_TRUE(frameLeft >= 0 && frameRight >= 0 && frameTop >= 0 && frameBottom >= 0)
            << "no frame around the panel: " << frameLeft << " " << frameRight << " " << frameTop << " " << frameBottom;
        const int frameWidth = frameRight - frameLeft + 1, frameHeight = frameBottom - frameTop + 1;
        EXPECT_EQ(dialog.count(frame, frameLeft, frameTop, frameLeft + 1, frameBottom + 1), frameHeight) << "left";
        EXPECT_EQ(dialog.count(frame, frameRight, frameTop, frameRight + 1, frameBottom + 1), frameHeight) << "right";
        EXPECT_EQ(dialog.count(frame, frameLeft, frameTop, frameRight + 1, frameTop + 1), frameWidth) << "top";
        EXPECT_EQ(dialog.count(frame, frameLeft, frameBottom, frameRight + 1, frameBottom + 1), frameWidth) << "bottom";
        EXPECT_EQ(dialog.count(frame, 0, 0, dialog.width, dialog.height),
                  dialog.count(frame, frameLeft, frameTop, frameRight + 1, frameBottom + 1))
            << "the frame's colour outside the panel";
        // Inside the frame the panel hides the content: no status text, no bar.
        EXPECT_EQ(dialog.count(rgb(highlight), frameLeft + 1, frameTop + 1, left - 6, frameBottom), 0);
        gui::dialogKey(guiWindow, GLFW_KEY_SPACE, GLFW_PRESS);
        highContrast.set(false);
        settingChanged();
      },
      [&] {
        const Picture back = readScreen(native());
        EXPECT_EQ(back.at(1, 1), lightBackground) << "the light theme is back";
        EXPECT_EQ(back.count(rgb(highlight), 0, 0, back.width, back.height), 0);
        EXPECT_EQ(back.count(rgb(windowFrame), 0, 0, back.width, back.height), 0);
        checked = true;
        gui::closeWindow(guiWindow);
      },
  });
  ASSERT_TRUE(gui::showAndRun(guiWindow, &error)) << error;
  EXPECT_TRUE(checked);
}
