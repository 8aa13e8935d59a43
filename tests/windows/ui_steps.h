#pragma once
// Steps of a test run on the UI thread of a window that this process shows
// (gui::showAndRun), each once the window has had time to draw what the one
// before changed.
#include <windows.h>

#include <GLFW/glfw3.h>

#include <functional>
#include <memory>
#include <vector>

#include "gui/gui.h"

namespace winsupport {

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
