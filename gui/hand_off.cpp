// The UI hand-off: the one lock of the program, the bridge between the worker
// and the UI thread. Functions wait in a queue; the event loop runs them.
//
// While frames are due the loop wakes on its tick anyway and runs the queue
// then, before drawing: nothing a hand-off changes could be seen sooner, and a
// wake-up for each of the thousands of progress updates of a download would
// cost the UI thread a fifth of a core. Only a loop asleep with no tick due is
// woken.
#include <GLFW/glfw3.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include "gui/accessibility/accessibility.h"
#include "gui/gui_internal.h"

namespace gui {

namespace {

struct HandOff {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  bool closed = false;               // the loop has ended: drop what comes
  bool loopAsleep = false;           // the loop waits for events with no tick due
  std::atomic<bool> canWake{false};  // GLFW is up, glfwPostEmptyEvent works
};

HandOff& handOff() {
  static HandOff state;
  return state;
}

}  // namespace

void post(std::function<void()> fn) {
  HandOff& h = handOff();
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.closed) return;
    h.queue.push_back(std::move(fn));
    // Only a loop with no tick due needs waking; it drains the whole queue.
    wake = h.loopAsleep;
    h.loopAsleep = false;
  }
  if (wake && h.canWake.load()) wakeEventLoop();
}

void runPosted() {
  HandOff& h = handOff();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    batch.swap(h.queue);
  }
  // What each function changed reaches assistive clients in the same step,
  // in the order it was handed over (a status, then its progress).
  Window* window = ui().window.get();
  for (std::function<void()>& fn : batch) {
    fn();
    if (window) updateAccessibleTree(*window);
  }
}

void enableWakeUps() { handOff().canWake = true; }

void waitForEventsOrHandOff(double timeout) {
  HandOff& h = handOff();
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (!h.queue.empty()) return;
    h.loopAsleep = true;
  }
  waitForEvents(timeout);
  std::lock_guard<std::mutex> lock(h.mutex);
  h.loopAsleep = false;
}

void closeHandOff() {
  HandOff& h = handOff();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.closed = true;
  h.queue.clear();
}

}  // namespace gui
