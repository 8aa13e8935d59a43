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

  // The window and its widgets live until the process ends.
  gui::Window& window = gui::newWindow("Quorla Updater");
  static gui::Label statusLine{"Preparing for update..."};
  static gui::ProgressBar bar;

  // The worker starts first, so that its 2 s pause covers the time the window
  // system and the OpenGL driver take to make the window instead of adding
  // to it; it touches the widgets only through the hand-off, which keeps
  // what it is given until the event loop runs. Never joined: every way out
  // of the process ends it at once.
  std::thread(runUpdate, WorkerContext{&statusLine, &window, &bar}).detach();

  std::string error;
  if (!gui::init(&error)) {
    std::fprintf(stderr, "quorla-updater: cannot open a window: %s\n", error.c_str());
    std::fflush(stderr);
    sys::exitProcess(2);
  }
  gui::resize(window, 400, 120);
  gui::setFixedSize(window);
  gui::centerOnScreen(window);
  gui::setContent(window, statusLine, bar);

  if (!gui::showAndRun(window, &error)) {
    std::fprintf(stderr, "quorla-updater: cannot open a window: %s\n", error.c_str());
    std::fflush(stderr);
    sys::exitProcess(2);
  }
  // The window was closed: end now, wherever the worker is.
  sys::exitProcess(0);
}
