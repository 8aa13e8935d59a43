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
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// One character of a drawn line: its left edge from the line's left end, and
// its width (0 for a line break or a blank the line leaves out), in pixels.
struct AccessibleCharacter {
  float x = 0, width = 0;
  bool operator==(const AccessibleCharacter& o) const { return x == o.x && width == o.width; }
};

// A line of the message as the text engine draws it: the lines in view only,
// so that a message of any length costs what is on screen.
struct AccessibleLine {
  std::size_t begin = 0, end = 0;  // its bytes in the message, its break and blanks included
  AccessibleBounds bounds;         // from its left end: the characters' x add to bounds.x
  std::vector<AccessibleCharacter> characters;  // one per character of [begin, end), in text order
  bool operator==(const AccessibleLine& o) const {
    return begin == o.begin && end == o.end && bounds == o.bounds && characters == o.characters;
  }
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
  std::vector<AccessibleLine> lines;  // the message's lines in view, top to bottom
};

struct AccessibleTree {
  std::string windowName;  // the window's title, "Quorla Updater"
  std::string status;      // the status line, as static text
  int progress = 0;        // the bar: 0..100, the whole-number percentage it shows
  std::optional<AccessibleDialog> dialog;
  bool active = false;  // the window has the keyboard focus (the window system's focus in/out)
  AccessibleBounds statusBounds;
  AccessibleBounds barBounds;
  // The client area itself: x and y its top-left corner on screen (the
  // origin each platform adds to the nodes' bounds), width and height its size.
  AccessibleBounds clientArea;
};

// A key of the window as the window system gave it, for assistive clients
// that listen to the keyboard (a screen reader's own commands).
struct AccessibleKey {
  int key = 0;         // GLFW's key code: what the window does with it
  int scancode = 0;    // the window system's code (X11: the keycode)
  int action = 0;      // GLFW_PRESS, GLFW_REPEAT or GLFW_RELEASE
  int mods = 0;        // GLFW's modifier bits
  std::uint32_t time = 0;  // milliseconds, for the order of keys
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
// Grows with every update of the tree: a copy is stale when it has grown.
// Any thread.
unsigned accessibleTreeGeneration();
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
// A key of the window, before the window acts on it: true when it went to the
// assistive clients (see platform::accessibilityKey), false when the window
// acts on it now.
bool offerKey(const AccessibleKey& key);
// A key that went to assistive clients and that none consumed: the window
// acts on it as it would have. Any thread: it travels through the UI hand-off.
void applyKey(const AccessibleKey& key);

// ---- What each platform offers (accessibility_<platform>.cpp), UI thread ---------

namespace platform {

// The window is on screen: offer the tree to the desktop's assistive clients.
// Must neither block nor delay anything, whatever the desktop's services do
// (Linux: no accessibility bus, or one that never answers).
void accessibilityStart(GLFWwindow* window);
// The tree after a change, and what changed.
void accessibilityChanged(const AccessibleTree& tree, AccessibleEvent event);
// The window is about to go: withdraw the tree, without waiting for anyone.
void accessibilityStop();
// A key of the window, before the window acts on it. True: an assistive
// client listens to keys and the key went to it; its action comes back
// through the UI hand-off (applyKey) unless the client consumed it. False:
// nobody listens, the window acts on the key itself, now.
bool accessibilityKey(const AccessibleKey& key);

}  // namespace platform

}  // namespace gui
