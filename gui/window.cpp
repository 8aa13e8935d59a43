// The application and its one window: connecting to the window system, the
// window's settings before it exists, and making the native window at its
// final size and place before it shows.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "gui/gui_internal.h"
#include "gui/gui_platform.h"

namespace gui {

namespace {

// GLFW reports errors on the thread that made them; only the UI thread's
// matter (init and window creation), the worker may post wake-ups.
thread_local std::string lastGlfwError;

void onGlfwError(int, const char* description) { lastGlfwError = description ? description : ""; }

// Places the window's client area in the middle of the monitor's full
// rectangle, not its work area.
void centre(GLFWwindow* native, GLFWmonitor* monitor, int width, int height) {
  const GLFWvidmode* mode = glfwGetVideoMode(monitor);
  if (!mode) return;
  int monitorX = 0, monitorY = 0;
  glfwGetMonitorPos(monitor, &monitorX, &monitorY);
  glfwSetWindowPos(native, monitorX + (mode->width - width) / 2, monitorY + (mode->height - height) / 2);
}

}  // namespace

Ui& ui() {
  static Ui state;
  return state;
}

bool init(std::string* error) {
  glfwSetErrorCallback(onGlfwError);
  if (!glfwInit()) {
    if (error)
      *error = lastGlfwError.empty() ? "the window system cannot be reached" : lastGlfwError;
    return false;
  }
  enableWakeUps();
  return true;
}

Window& newWindow(const std::string& title) {
  Ui& u = ui();
  u.window = std::make_unique<Window>();
  u.window->title = title;
  return *u.window;
}

void resize(Window& window, float width, float height) {
  window.width = width;
  window.height = height;
}

void setFixedSize(Window& window) { window.fixedSize = true; }
void centerOnScreen(Window& window) { window.centred = true; }

void setContent(Window& window, Label& statusLine, ProgressBar& bar) {
  window.statusLine = &statusLine;
  window.bar = &bar;
}

bool showAndRun(Window& window, std::string* error) {
  if (window.closeRequested) return true;
  Ui& u = ui();

  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  float monitorScale = 1, unusedScale = 1;
  if (monitor) glfwGetMonitorContentScale(monitor, &monitorScale, &unusedScale);
  u.scale = windowScale(monitorScale, uiScalePreference());
  u.dark = prefersDarkTheme();
  u.texts = dialogTexts(platform::userLocale());

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  applyTheme(u.dark, u.scale);
  rasteriseFonts(u.scale, u.texts.heading);
  // The glyphs are rasterised while the window system makes the window, which
  // takes longer still (the OpenGL driver loads): the window shows sooner.
  std::thread fontBuilder([&io] { io.Fonts->Build(); });

  int width = pixels(window.width, u.scale);
  int height = pixels(window.height, u.scale);

  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, window.fixedSize ? GLFW_FALSE : GLFW_TRUE);
  glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  lastGlfwError.clear();
  window.native = glfwCreateWindow(width, height, window.title.c_str(), nullptr, nullptr);
  fontBuilder.join();
  if (!window.native) {
    if (error) *error = lastGlfwError.empty() ? "no OpenGL 2.1 context" : lastGlfwError;
    return false;
  }
  // Content that needs more room than the requested size gets it.
  const ImVec2 minimum = contentMinSize(window);
  if (minimum.x > width || minimum.y > height) {
    width = std::max(width, static_cast<int>(minimum.x));
    height = std::max(height, static_cast<int>(minimum.y));
    glfwSetWindowSize(window.native, width, height);
  }
  if (window.fixedSize) glfwSetWindowSizeLimits(window.native, width, height, width, height);
  if (window.centred && monitor) centre(window.native, monitor, width, height);
  platform::styleNativeWindow(window.native, u.dark);

  glfwMakeContextCurrent(window.native);
  glfwSwapInterval(0);  // the loop keeps its own tick; a blocking swap would hold up hand-offs
  installInputCallbacks(window.native);
  ImGui_ImplGlfw_InitForOpenGL(window.native, true);
  ImGui_ImplOpenGL2_Init();

  glfwShowWindow(window.native);
  runEventLoop(window);
  return true;
}

void closeWindow(Window& window) {
  window.closeRequested = true;
  if (window.native) {
    glfwSetWindowShouldClose(window.native, GLFW_TRUE);
    glfwHideWindow(window.native);
  }
}

}  // namespace gui
