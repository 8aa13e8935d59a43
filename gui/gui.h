#pragma once
// The GUI toolkit of the updater: one application, one fixed-size window with
// a status line above a progress bar, a modal error dialog drawn inside the
// window, and the UI hand-off. Built on GLFW 3.3 + Dear ImGui + OpenGL 2.1.
//
// Widgets and the window are touched only on the UI thread (the thread that
// called init()); other threads reach them through post().
#include <functional>
#include <string>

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
// closed. onShown runs once, on this thread, right after the first frame of
// the content is on screen. Returns false with a one-line reason when no
// window could be made (onShown has not run then).
bool showAndRun(Window& window, std::string* error, std::function<void()> onShown = {});

// Shows the modal error dialog over the window's content. When the user
// dismisses it, the dialog is removed and then onDismiss runs (UI thread).
void showErrorDialog(Window& window, std::string message,
                     std::function<void()> onDismiss);

// Closes the window (its event loop then ends).
void closeWindow(Window& window);

}  // namespace gui
