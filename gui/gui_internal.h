#pragma once
// What the files of the GUI layer share among themselves: the window record,
// the UI thread's state, the theme's sizes in units, and the entry points
// that one file offers the others. Neither the program (gui.h) nor the
// platform files (gui_platform.h) need it.
#include <imgui.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/accessibility/accessibility.h"
#include "gui/gui.h"
#include "gui/gui_platform.h"
#include "gui/gui_rules.h"

struct GLFWwindow;

namespace gui {

// ---- Theme values, in units ---------------------------------------------------

constexpr float kTextSize = 14;
constexpr float kSmallTextSize = 12;  // the message, when the dialog is cramped
constexpr float kSpacing = 4;         // also the content margin and the padded box's inset
constexpr float kInnerSpacing = 8;
constexpr float kDialogRim = 4;
constexpr float kDialogMargin = 16;
constexpr float kMaxDialogWidth = 600;
constexpr float kScrollbarWidth = 10;

// ---- The window and the UI thread's state -------------------------------------

struct DialogLayout;  // dialog.cpp

struct ErrorDialog {
  // Shared with the accessibility tree, which reads it whole without a copy.
  std::shared_ptr<const std::string> message;
  std::function<void()> onDismiss;
  bool buttonFocused = false;  // nothing has the focus until Tab
  // Laid out once per display size: wrapping a long message every frame
  // would make the window slower the longer the message.
  std::shared_ptr<DialogLayout> layout;
  ImVec2 laidOutFor;
};

class Window {
 public:
  std::string title;
  float width = 0;  // units
  float height = 0;
  bool fixedSize = false;
  bool centred = false;
  bool closeRequested = false;
  bool focused = false;         // has the keyboard focus (the window system's focus in/out)
  int screenX = 0, screenY = 0;  // the client area's top-left corner on screen, as last moved
  Label* statusLine = nullptr;
  ProgressBar* bar = nullptr;
  GLFWwindow* native = nullptr;
  std::optional<ErrorDialog> dialog;
};

// ImGui's fonts: the status line and the bar, and the error icon's mark. The
// dialog's texts are set by the text engine (message_view.h).
struct ImGuiFonts {
  ImFont* regular = nullptr;
  ImFont* bold = nullptr;  // the icon's mark
};

struct Ui {
  std::unique_ptr<Window> window;
  double uiScalePreference = 1;
  double scale = 1;  // the monitor's scale times the preference, rounded
  bool dark = false;
  // While the user has high contrast on: the system's colours, which then
  // replace the light or dark theme's.
  std::optional<platform::SystemColors> systemColors;
  DialogTexts texts;
  ImGuiFonts fonts;
};

Ui& ui();

// n units in pixels at the window's scale, unrounded.
inline float px(float units) { return units * static_cast<float>(ui().scale); }

// ---- UI hand-off, the event loop's side (hand_off.cpp) ------------------------

// From now on post() may wake the event loop (the window system is up).
void enableWakeUps();
// Sleeps in the window system until an event arrives, a function is posted or
// `timeout` seconds passed (negative: no limit); returns at once when
// functions are already waiting.
void waitForEventsOrHandOff(double timeout);
// The loop has ended: drops what is queued and whatever comes later.
void closeHandOff();

// ---- Event loop (event_loop.cpp) ----------------------------------------------

// Sleeps until the window system has events, post() wakes the loop, or
// `timeout` seconds passed (negative: no limit).
void waitForEvents(double timeout);
// Wakes waitForEvents from any thread.
void wakeEventLoop();

// Something in the window changed: draw frames until the picture is stable.
void markChanged();
void installInputCallbacks(GLFWwindow* native);
// Runs until the window is closed; onFirstFrame runs once the first frame has
// been drawn.
void runEventLoop(Window& window, std::function<void()> onFirstFrame);

// ---- Fonts and theme (fonts.cpp, theme.cpp) -----------------------------------

// Fills ImGui's atlas anew with the window's fonts rasterised for `scale`
// (ui().fonts); the bold face holds the icon's mark only. The renderer's copy
// of the atlas is the caller's business.
void rasteriseFonts(double scale);
// ImGui's colours and sizes for the light or dark theme, or the system's
// high-contrast colours when there are any, at a scale.
void applyTheme(bool dark, const std::optional<platform::SystemColors>& system, double scale);
// The theme's accent colour at an opacity.
ImU32 primaryColor(float alpha);
// The progress bar: its filled part, the background, an outline (0: none),
// and the percentage text over the background and over the filled part.
struct BarColors {
  ImU32 filled, background, outline, text, textOnFilled;
};
BarColors barColors();
// The dialog button's label.
ImU32 buttonTextColor();
// The error icon: its disc and its mark.
struct ErrorIconColors {
  ImU32 disc, mark;
};
ErrorIconColors errorIconColors();
// The ring around the control that has the keyboard focus.
ImU32 focusRingColor();
// The outline of the dialog's panel (0: none).
ImU32 dialogBorderColor();

// ---- What the window shows (content.cpp, dialog.cpp) --------------------------

// A rectangle of the client area in pixels, from its top-left corner.
struct PixelRect {
  ImVec2 min, size;
};

// The smallest client size (pixels) that holds the content and its margins.
ImVec2 contentMinSize(const Window& window);
// Where the status line and the bar are drawn in a client area of `display`.
void statusAndBarRects(ImVec2 display, PixelRect* status, PixelRect* bar);
void drawStatusAndBar(Window& window, ImDrawList* draw, ImVec2 display);

void drawErrorDialog(Window& window, ImVec2 display);
// Where the dialog's panel, its message area and its button are drawn; false
// until a frame has laid the dialog out.
struct DialogRects {
  PixelRect panel, message, button;
};
bool dialogRects(const Window& window, DialogRects* out);
// The message's lines in view, as the last frame drew them.
std::vector<AccessibleLine> visibleMessageLines(const Window& window);
// The dialog's keys, as they arrive: Tab focuses the button, Space presses it.
void dialogKey(Window& window, int key, int action);
// The button's actions, as the keys and assistive clients reach them (UI thread).
void focusButton(Window& window);
void pressButton(Window& window);

}  // namespace gui
