#pragma once
// A test's own updater window, shown by this process (gui::showAndRun), and
// steps run on its UI thread, each once the window has had time to draw what
// the one before changed.
#include <windows.h>

#include <GLFW/glfw3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/gui.h"

namespace winsupport {

// The updater's window as the program makes it: 400 × 120 units, fixed, the
// status line above the bar.
struct UpdaterWindow {
  gui::Label statusLine;
  gui::ProgressBar bar;
  gui::Window* window = nullptr;

  // False, with the reason, when the GUI cannot start.
  bool open(const std::string& status, double progress, std::string* error) {
    if (!gui::init(error)) return false;
    window = &gui::newWindow("Quorla Updater");
    gui::resize(*window, 400, 120);
    gui::setFixedSize(*window);
    statusLine.text = status;
    bar.value = progress;
    gui::setContent(*window, statusLine, bar);
    return true;
  }
};

// Runs the steps on the UI thread one after another, each once the window
// has had time to draw what the one before changed.
inline void runSteps(std::vector<std::function<void()>> steps) {
  auto queue = std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
  auto next = std::make_shared<std::function<void(std::size_t, double)>>();
  *next = [queue, next](std::size_t index, double due) {
    if (index == queue->size()) return;
    if (glfwGetTime() < due) {
      Sleep(10);
      gui::post([next, index, due] { (*next)(index, due); });
      return;
    }
    (*queue)[index]();
    gui::post([next, index] { (*next)(index + 1, glfwGetTime() + 0.5); });
  };
  gui::post([next] { (*next)(0, glfwGetTime() + 0.5); });
}

}  // namespace winsupport
