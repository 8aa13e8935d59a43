// The entry point: the updater window with its status line and progress bar,
// the worker that runs the update, and the event loop on this thread.
#include <cstdio>
#include <string>
#include <thread>

#include "gui/gui.h"
#include "system/system.h"
#include "updater/updater.h"

int main() {
  sys::exitOnTerminationRequest(0);

  std::string error;
  if (!gui::init(&error)) {
    std::fprintf(stderr, "quorla-updater: cannot open a window: %s\n", error.c_str());
    return 2;
  }
  gui::Window& window = gui::newWindow("Quorla Updater");
  gui::resize(window, 400, 120);
  gui::setFixedSize(window);
  gui::centerOnScreen(window);

  // The window and its widgets live until the process ends.
  static gui::Label statusLine{"Preparing for update..."};
  static gui::ProgressBar bar;
  gui::setContent(window, statusLine, bar);

  // Never joined: every way out of the process ends it at once.
  std::thread(runUpdate, WorkerContext{&statusLine, &window, &bar}).detach();

  if (!gui::showAndRun(window, &error)) {
    std::fprintf(stderr, "quorla-updater: cannot open a window: %s\n", error.c_str());
    std::fflush(stderr);
    sys::exitProcess(2);
  }
  // The window was closed: end now, wherever the worker is.
  sys::exitProcess(0);
}
