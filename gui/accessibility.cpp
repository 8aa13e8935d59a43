// The accessibility tree: read from the window's own state after each change,
// compared with what assistive clients were last told, and the differences
// raised as events. Progress events are throttled as screen readers throttle
// them: the tree always holds the bar's value, the event that announces it
// comes at most a few times a second, the last one late but never lost.
#include "gui/accessibility.h"

#include <GLFW/glfw3.h>

#include <mutex>
#include <utility>

#include "gui/gui_internal.h"

namespace gui {

namespace {

constexpr double kProgressEventInterval = 0.25;

struct AccessibilityState {
  std::mutex mutex;  // the tree, for copies taken by other threads
  AccessibleTree tree;
  bool started = false;  // UI thread only, as the rest below
  double lastProgressEvent = -1;
  double progressEventDue = -1;  // a throttled event waits until then
};

AccessibilityState& state() {
  static AccessibilityState s;
  return s;
}

AccessibleTree readWindow(const Window& window) {
  AccessibleTree tree;
  tree.windowName = window.title;
  if (window.statusLine) tree.status = window.statusLine->text;
  if (window.bar) tree.progress = wholePercent(progressFraction(*window.bar));
  if (window.dialog) {
    const DialogTexts& texts = ui().texts;
    tree.dialog = AccessibleDialog{texts.heading, window.dialog->message,
                                   AccessibleButton{texts.button, window.dialog->buttonFocused}};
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
}

AccessibleTree accessibleTree() {
  AccessibilityState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.tree;
}

double accessibleEventDue() { return state().progressEventDue; }

void flushAccessibleEvents() {
  AccessibilityState& s = state();
  if (s.progressEventDue >= 0 && glfwGetTime() >= s.progressEventDue) raise(s, AccessibleEvent::ProgressChanged);
}

void startAccessibility(GLFWwindow* native) {
  AccessibilityState& s = state();
  if (s.started) return;
  if (Window* window = ui().window.get()) updateAccessibleTree(*window);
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

void focusDialogButton() {
  post([] {
    if (Window* window = ui().window.get()) focusButton(*window);
  });
}

}  // namespace gui
