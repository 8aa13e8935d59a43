#pragma once
// The GUI toolkit of the updater: one application, one fixed-size window with
// a status line above a progress bar, a modal error dialog drawn inside the
// window, and the UI hand-off. Built on GLFW 3.3 + Dear ImGui + OpenGL 2.1;
// gui.cpp is shared by all platforms, gui_posix.cpp / gui_win32.cpp hold what
// differs (theme preference, user language, fonts, native window touches).
//
// Widgets and the window are touched only on the UI thread (the thread that
// called init()); other threads reach them through post().
#include <functional>
#include <string>
#include <vector>

namespace gui {

// ---- UI hand-off ----------------------------------------------------------

// Queues fn to run on the UI thread. Callable from any thread; queued
// functions run one at a time in the order given. Functions queued before the
// event loop runs wait for it; those still queued when it ends are dropped.
void post(std::function<void()> fn);

// Runs every function queued so far, in order. The event loop calls it; so
// may a test that plays the UI thread.
void runPosted();

// ---- Widgets --------------------------------------------------------------

// A one-line label: no wrapping, no truncation, not selectable.
struct Label {
  std::string text;
};

// A bar from min to max with a whole-number percentage text.
struct ProgressBar {
  double min = 0.0;
  double max = 1.0;
  double value = 0.0;
};

// Asks for a redraw after a widget changed (UI thread). Any number of
// changes between two ticks of the 1/60 s redraw clock cost one redraw.
void refresh();

// ---- Application and window ----------------------------------------------

class Window;

// Creates the application object (connects to the window system). On failure
// returns false and a one-line reason.
bool init(std::string* error);

// A top-level window, not on screen yet.
Window& newWindow(const std::string& title);
// Requests the client size, in units.
void resize(Window& window, float width, float height);
// No sizing border, no maximise box, minimum = maximum = client size.
void setFixedSize(Window& window);
// Centre on the primary monitor at the first show.
void centerOnScreen(Window& window);
// The content: a padded box holding a vertical box of the status line above
// the progress bar. Both widgets live as long as the window.
void setContent(Window& window, Label& statusLine, ProgressBar& bar);

// Creates the native window (hidden until its size, fixed state and place are
// set), shows it and runs the event loop on this thread until the window is
// closed. Returns false with a one-line reason when no window could be made.
bool showAndRun(Window& window, std::string* error);

// Shows the modal error dialog over the window's content. When the user
// dismisses it, the dialog is removed and then onDismiss runs (UI thread).
void showErrorDialog(Window& window, const std::string& message,
                     std::function<void()> onDismiss);

// Closes the window (its event loop then ends).
void closeWindow(Window& window);

// ---- Rules behind the drawing, exposed for tests --------------------------

// Display scale of the monitor times the user's UI-scale preference, rounded
// to one decimal place with halves away from zero.
double windowScale(double monitorScale, double uiScalePreference);
// n units as whole pixels at a scale, rounded up.
int pixels(double units, double scale);
// The UI-scale preference: QUORLA_UI_SCALE when set to a positive number, else 1.
double uiScalePreference();

// Clamps the bar's value into [min, max] (storing it) and gives the filled
// fraction, computed in double precision and rounded to single precision.
float progressFraction(ProgressBar& bar);
// 100 × fraction in single precision, truncated, then "%".
std::string percentText(float fraction);

// The dialog's heading and button in a language ("de", "pt_BR", "ru_RU.UTF-8");
// a region falls back to its language, an unknown language to English.
struct DialogTexts {
  std::string heading;
  std::string button;
};
DialogTexts dialogTexts(const std::string& locale);
// The languages that have their own dialog texts ("de", "ru", ...).
std::vector<std::string> dialogLanguages();
// Whether the window's fonts hold a glyph for a character.
bool fontCovers(char32_t code);

// The error dialog panel's width in units: the message set on one line plus
// 56, at most 600 and 90% of the window, at least the content's minimum width
// plus the rim, never wider than the window.
float dialogPanelWidth(float messageTextWidth, float contentMinWidth, float windowWidth);

// The user's language as the system reports it (POSIX: LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG; Windows: the user's default locale, then the system's).
std::string userLocale();

}  // namespace gui
