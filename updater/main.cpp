// The entry point: the updater window with its status line and progress bar,
// the worker that runs the update, and the event loop on this thread.
#include <cstdio>
#include <string>
#include <thread>

#include "gui/gui.h"
#include "system/system.h"
#include "updater/updater.h"

namespace {

[[noreturn]] void failWithoutAWindow(const std::string& reason) {
  std::fprintf(stderr, "quorla-updater: cannot open a window: %s\n", reason.c_str());
  std::fflush(stderr);
  sys::exitProcess(2);
}

}  // namespace

int main() {
  sys::exitOnTerminationRequest(0);

  std::string error;
  if (!gui::init(&error)) failWithoutAWindow(error);

  // The window and its widgets live until the process ends.
  gui::Window& window = gui::newWindow("Quorla Updater");
  gui::resize(window, 400, 120);
  gui::setFixedSize(window);
  gui::centerOnScreen(window);
  static gui::Label statusLine{"Preparing for update..."};
  static gui::ProgressBar bar;
  gui::setContent(window, statusLine, bar);

  // No update runs unseen: the worker starts only once the window shows its
  // content, so a window system that never answers, or a window that cannot
  // be made, leaves no request sent and no file touched, and the opening
  // pause is on screen from its start. Never joined: every way out of the
  // process ends it at once.
  const auto startWorker = [&window] {
    std::thread(runUpdate, WorkerContext{&statusLine, &window, &bar}).detach();
  };
  if (!gui::showAndRun(window, &error, startWorker)) failWithoutAWindow(error);
  // The window was closed: end now, wherever the worker is.
  sys::exitProcess(0);
}
