#pragma once
// The window as assistive technology (screen readers) sees it: one tree of
// plain records, kept by the UI thread from the same state that it draws, and
// the events that make a reader speak without being asked. accessibility.cpp
// keeps the tree; one file per platform (accessibility_linux.cpp: ATK and the
// AT-SPI bridge; accessibility_win32.cpp: UI Automation) offers it to the
// system's assistive clients.
//
// Nothing here draws or decides anything: the tree follows the window, and
// the platform's answers to a client come from the tree alone.
#include <memory>
#include <optional>
#include <string>

struct GLFWwindow;

namespace gui {

class Window;

// ---- The tree ------------------------------------------------------------------

// Where a node is drawn: a rectangle of the window's client area, from its
// top-left corner, in the window system's coordinates (X11 pixels; Windows
// physical pixels), as ImGui lays it out. Each platform adds the client
// area's origin on screen. Empty until the node has been drawn.
struct AccessibleBounds {
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const AccessibleBounds& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
  bool operator!=(const AccessibleBounds& o) const { return !(*this == o); }
};

// The dialog's one button: a push button named with its translated text,
// focusable and invokable (invoking it is the dismissal).
struct AccessibleButton {
  std::string name;
  bool focused = false;  // has the keyboard focus (Tab), as the focus ring shows
  AccessibleBounds bounds;
};

// While the error dialog is up: an alert named with its heading, holding the
// whole message as text (not only the lines on screen) and the button.
struct AccessibleDialog {
  std::string heading;
  // Shared with the dialog itself: a message may be as large as a program,
  // and the tree must not hold a second copy.
  std::shared_ptr<const std::string> message;
  AccessibleButton button;
  AccessibleBounds bounds;         // the dialog's panel
  AccessibleBounds messageBounds;  // the message's visible area
};

struct AccessibleTree {
  std::string windowName;  // the window's title, "Quorla Updater"
  std::string status;      // the status line, as static text
  int progress = 0;        // the bar: 0..100, the whole-number percentage it shows
  std::optional<AccessibleDialog> dialog;
  bool active = false;  // the window has the keyboard focus (the window system's focus in/out)
  AccessibleBounds statusBounds;
  AccessibleBounds barBounds;
};

// What changed, in the order a reader should hear it. Each event is raised
// after the tree holds the change.
enum class AccessibleEvent {
  StatusChanged,    // the status text's name changed (a notification where there is one)
  ProgressChanged,  // the bar's value changed; at most a few per second
  DialogShown,      // the alert appeared: heading and message to be read at once
  ButtonFocused,    // the keyboard focus reached the button
  DialogClosed,     // the alert is gone (the window closes right after)
  WindowActivated,  // the window received the keyboard focus
  WindowDeactivated,  // the window lost it
};

// ---- The portable side (accessibility.cpp), UI thread unless said --------------

// The window's first frame is on screen: the platform offers the tree from
// now on (until stopAccessibility, when the event loop ends).
void startAccessibility(GLFWwindow* native);
void stopAccessibility();

// Brings the tree up to date with the window and raises the events for what
// changed. The layer calls it where the window's state changes: after the
// hand-off ran its functions (status text, progress value, the dialog), when
// the dialog shows or goes, when Tab moves the focus.
void updateAccessibleTree(const Window& window);
// A copy of the tree as it is now. Any thread (the copy shares the message).
AccessibleTree accessibleTree();
// When a throttled progress event falls due (glfwGetTime() seconds), or a
// negative number when none is waiting; the event loop wakes for it.
double accessibleEventDue();
// Raises a throttled event whose time has come (the event loop calls it).
void flushAccessibleEvents();

// An assistive client invoked the button / moved the focus to it. Any thread:
// the action travels through the UI hand-off and runs on the UI thread exactly
// as Space / Tab would (pressing dismisses the dialog: the process exits with
// status 1). Nothing happens when no dialog is up.
void pressDialogButton();
void focusDialogButton();

// ---- What each platform offers (accessibility_<platform>.cpp), UI thread ---------

namespace platform {

// The window is on screen: offer the tree to the desktop's assistive clients.
// Must neither block nor delay anything when the desktop has none (Linux: no
// accessibility bus).
void accessibilityStart(GLFWwindow* window);
// The tree after a change, and what changed.
void accessibilityChanged(const AccessibleTree& tree, AccessibleEvent event);
// The window is about to go: withdraw the tree.
void accessibilityStop();
// Sleeps until the window system has events, a hand-off wakes the loop, the
// platform's accessibility connection needs serving, or `timeout` seconds
// passed (negative: no limit). Replaces glfwWaitEvents / glfwWaitEventsTimeout.
void waitForEvents(double timeout);
// Wakes waitForEvents from any thread (the hand-off's wake-up).
void wakeEventLoop();

}  // namespace platform

}  // namespace gui
