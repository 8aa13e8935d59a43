// The accessibility tree: read from the window's own state after each change,
// compared with what assistive clients were last told, and the differences
// raised as events. Progress events are throttled as screen readers throttle
// them: the tree always holds the bar's value, the event that announces it
// comes at most a few times a second, the last one late but never lost.
#include "gui/accessibility/accessibility.h"

#include <GLFW/glfw3.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "gui/gui_internal.h"

namespace gui {

namespace {

constexpr double kProgressEventInterval = 0.25;

struct AccessibilityState {
  std::mutex mutex;  // the tree, for copies taken by other threads
  AccessibleTree tree;
  std::atomic<unsigned> generation{0};  // counts the tree's changes
  bool started = false;  // UI thread only, as the rest below
  double lastProgressEvent = -1;
  double progressEventDue = -1;  // a throttled event waits until then
};

AccessibilityState& state() {
  static AccessibilityState s;
  return s;
}

AccessibleBounds boundsOf(const PixelRect& rect) {
  return AccessibleBounds{rect.min.x, rect.min.y, rect.size.x, rect.size.y};
}

// The tree as the window draws it. The dialog joins the tree with the frame
// that first draws it: its places and lines come from that frame's layout.
AccessibleTree readWindow(const Window& window) {
  AccessibleTree tree;
  tree.windowName = window.title;
  tree.active = window.focused;
  if (window.statusLine) tree.status = window.statusLine->text;
  if (window.bar) tree.progress = wholePercent(progressFraction(*window.bar));
  if (!ImGui::GetCurrentContext()) return tree;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  tree.clientArea = AccessibleBounds{static_cast<float>(window.screenX), static_cast<float>(window.screenY),
                                     display.x, display.y};
  PixelRect status, bar;
  statusAndBarRects(display, &status, &bar);
  tree.statusBounds = boundsOf(status);
  tree.barBounds = boundsOf(bar);
  DialogRects rects;
  if (window.dialog && dialogRects(window, &rects)) {
    const DialogTexts& texts = ui().texts;
    AccessibleDialog dialog;
    dialog.heading = texts.heading;
    dialog.message = window.dialog->message;
    dialog.button = AccessibleButton{texts.button, window.dialog->buttonFocused, boundsOf(rects.button)};
    dialog.bounds = boundsOf(rects.panel);
    dialog.messageBounds = boundsOf(rects.message);
    dialog.lines = visibleMessageLines(window);
    tree.dialog = std::move(dialog);
  }
  return tree;
}

void raise(AccessibilityState& s, AccessibleEvent event) {
  if (event == AccessibleEvent::ProgressChanged) {
    s.lastProgressEvent = glfwGetTime();
    s.progressEventDue = -1;
  }
  if (s.started) platform::accessibilityChanged(s.tree, event);
}

// A waiting progress event goes out before any later news, so that a reader
// hears the bar's last value before, say, the next stage's status.
void raiseWaitingProgress(AccessibilityState& s) {
  if (s.progressEventDue >= 0) raise(s, AccessibleEvent::ProgressChanged);
}

}  // namespace

void updateAccessibleTree(const Window& window) {
  AccessibilityState& s = state();
  AccessibleTree next = readWindow(window);
  AccessibleTree previous;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    previous = std::exchange(s.tree, std::move(next));
  }
  const AccessibleTree& now = s.tree;  // changed by this thread alone
  ++s.generation;

  if (now.progress != previous.progress) {
    const double time = glfwGetTime();
    if (s.lastProgressEvent < 0 || time - s.lastProgressEvent >= kProgressEventInterval)
      raise(s, AccessibleEvent::ProgressChanged);
    else if (s.progressEventDue < 0)
      s.progressEventDue = s.lastProgressEvent + kProgressEventInterval;
  }
  if (now.status != previous.status) {
    raiseWaitingProgress(s);
    raise(s, AccessibleEvent::StatusChanged);
  }
  if (now.dialog && !previous.dialog) {
    raiseWaitingProgress(s);
    raise(s, AccessibleEvent::DialogShown);
  }
  if (now.dialog && now.dialog->button.focused && !(previous.dialog && previous.dialog->button.focused))
    raise(s, AccessibleEvent::ButtonFocused);
  if (!now.dialog && previous.dialog) raise(s, AccessibleEvent::DialogClosed);
  if (now.active != previous.active)
    raise(s, now.active ? AccessibleEvent::WindowActivated : AccessibleEvent::WindowDeactivated);
}

AccessibleTree accessibleTree() {
  AccessibilityState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.tree;
}

unsigned accessibleTreeGeneration() { return state().generation.load(); }

double accessibleEventDue() { return state().progressEventDue; }

void flushAccessibleEvents() {
  AccessibilityState& s = state();
  if (s.progressEventDue >= 0 && glfwGetTime() >= s.progressEventDue) raise(s, AccessibleEvent::ProgressChanged);
}

void startAccessibility(GLFWwindow* native) {
  AccessibilityState& s = state();
  if (s.started) return;
  if (Window* window = ui().window.get()) {
    // From here on the window's moves and focus changes keep these (one
    // round trip to the X server, once).
    glfwGetWindowPos(native, &window->screenX, &window->screenY);
    window->focused = glfwGetWindowAttrib(native, GLFW_FOCUSED) == GLFW_TRUE;
    updateAccessibleTree(*window);
  }
  s.started = true;
  platform::accessibilityStart(native);
}

void stopAccessibility() {
  AccessibilityState& s = state();
  if (!s.started) return;
  s.started = false;
  platform::accessibilityStop();
}

void pressDialogButton() {
  post([] {
    if (Window* window = ui().window.get()) pressButton(*window);
  });
}

bool offerKey(const AccessibleKey& key) { return state().started && platform::accessibilityKey(key); }

void applyKey(const AccessibleKey& key) {
  post([key] {
    if (Window* window = ui().window.get()) dialogKey(*window, key.key, key.action);
  });
}

void focusDialogButton() {
  post([] {
    if (Window* window = ui().window.get()) focusButton(*window);
  });
}

}  // namespace gui
