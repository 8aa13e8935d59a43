// The accessibility tree on Windows. Not offered to UI Automation yet: the
// window is served by GLFW's own message loop as before.
#include <GLFW/glfw3.h>

#include "gui/accessibility.h"

namespace gui::platform {

void accessibilityStart(GLFWwindow*) {}
void accessibilityChanged(const AccessibleTree&, AccessibleEvent) {}
void accessibilityStop() {}

void waitForEvents(double timeout) {
  if (timeout < 0)
    glfwWaitEvents();
  else
    glfwWaitEventsTimeout(timeout);
}

}  // namespace gui::platform
