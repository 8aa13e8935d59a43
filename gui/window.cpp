// The application and its one window: connecting to the window system, the
// window's settings before it exists, making the native window at its final
// size and place before it shows, and following its monitor's scale.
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

struct ClientSize {
  int width, height;
};

// The client size in pixels at the window's scale: the requested size, or
// more in a direction where the content needs more.
ClientSize clientSize(const Window& window) {
  const double scale = ui().scale;
  const ImVec2 minimum = contentMinSize(window);
  return {std::max(pixels(window.width, scale), static_cast<int>(minimum.x)),
          std::max(pixels(window.height, scale), static_cast<int>(minimum.y))};
}

// A fixed-size window gets its size as its minimum and maximum first: Windows
// holds a resize to the limits in force.
void setClientSize(Window& window, ClientSize size) {
  if (window.fixedSize) glfwSetWindowSizeLimits(window.native, size.width, size.height, size.width, size.height);
  glfwSetWindowSize(window.native, size.width, size.height);
}

// The window is on a monitor of another scale now (or the monitor's scale
// was changed): the theme's sizes, the glyphs and the window's size follow,
// and the dialog is laid out again. The UI-scale preference still multiplies.
void applyScale(Window& window, float monitorScale) {
  Ui& u = ui();
  const double scale = windowScale(monitorScale, u.uiScalePreference);
  if (scale != u.scale) {
    u.scale = scale;
    applyTheme(u.dark, u.systemColors, scale);
    rasteriseFonts(scale);
    ImGui_ImplOpenGL2_DestroyFontsTexture();
    ImGui_ImplOpenGL2_CreateFontsTexture();
    if (window.dialog) window.dialog->layout.reset();
    markChanged();
  }
  // At an unchanged scale too: the move may have left the window at the size
  // the system suggested for the new monitor.
  setClientSize(window, clientSize(window));
}

void onContentScale(GLFWwindow* native, float xscale, float) {
  Window* window = ui().window.get();
  if (window && window->native == native) applyScale(*window, xscale);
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

bool showAndRun(Window& window, std::string* error, std::function<void()> onShown) {
  if (window.closeRequested) return true;
  Ui& u = ui();

  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  float monitorScale = 1, unusedScale = 1;
  if (monitor) glfwGetMonitorContentScale(monitor, &monitorScale, &unusedScale);
  u.uiScalePreference = uiScalePreference();
  u.scale = windowScale(monitorScale, u.uiScalePreference);
  u.dark = platform::prefersDarkTheme();
  u.systemColors = platform::highContrastColors();
  u.texts = dialogTexts(platform::userLocale());

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  applyTheme(u.dark, u.systemColors, u.scale);
  // The glyphs are rasterised while the window system makes the window, which
  // takes longer still (the OpenGL driver loads): the window shows sooner.
  std::thread fontBuilder([&u] { rasteriseFonts(u.scale); });

  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, window.fixedSize ? GLFW_FALSE : GLFW_TRUE);
  // On a move to a monitor of another scale GLFW then lets the window follow
  // the monitor instead of holding its pixel size; the content-scale callback
  // sets the exact size.
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  lastGlfwError.clear();
  window.native = glfwCreateWindow(pixels(window.width, u.scale), pixels(window.height, u.scale),
                                   window.title.c_str(), nullptr, nullptr);
  fontBuilder.join();
  if (!window.native) {
    if (error) *error = lastGlfwError.empty() ? "no OpenGL 2.1 context" : lastGlfwError;
    return false;
  }
  // The hint has GLFW scale the size it was given by the monitor's own
  // scale, unrounded: the size is set again, hidden still.
  const ClientSize size = clientSize(window);
  setClientSize(window, size);
  if (window.centred && monitor) centre(window.native, monitor, size.width, size.height);
  platform::styleNativeWindow(window.native, u.dark);

  glfwMakeContextCurrent(window.native);
  glfwSwapInterval(0);  // the loop keeps its own tick; a blocking swap would hold up hand-offs
  installInputCallbacks(window.native);
  glfwSetWindowContentScaleCallback(window.native, onContentScale);
  ImGui_ImplGlfw_InitForOpenGL(window.native, true);
  ImGui_ImplOpenGL2_Init();

  glfwShowWindow(window.native);
  runEventLoop(window, std::move(onShown));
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
