// The event loop of the window: input, hand-offs and redraws on the UI thread.
//
// The loop sleeps in glfwWaitEvents while nothing changes, so an idle window
// costs nothing. A change (a hand-off, input, an expose) starts a run of
// frames on a 1/60 s tick that lasts until the picture is stable: ImGui needs
// a few frames after a change (a popup shows a frame late, the modal shade
// fades in), and two identical frames in a row end the run.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "gui/accessibility/accessibility.h"
#include "gui/gui_internal.h"

namespace gui {

namespace {

constexpr double kFrameInterval = 1.0 / 60.0;
// A change is followed by at least this many frames, and by at most the
// second number before the run ends even if the picture keeps moving.
constexpr int kMinFramesAfterChange = 3;
constexpr int kMaxFramesAfterChange = 120;

struct FramePacing {
  int framesSinceChange = 0;
  int identicalFrames = 0;
  std::uint64_t lastFrameHash = 0;
  double nextFrameTime = 0;
};

FramePacing pacing;  // UI thread only

bool framesPending() {
  if (pacing.framesSinceChange < kMinFramesAfterChange) return true;
  return pacing.identicalFrames < 1 && pacing.framesSinceChange < kMaxFramesAfterChange;
}

std::uint64_t hashDrawData(const ImDrawData* data) {
  std::uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](const void* bytes, std::size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  };
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    mix(list->VtxBuffer.Data, list->VtxBuffer.size_in_bytes());
    mix(list->IdxBuffer.Data, list->IdxBuffer.size_in_bytes());
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      mix(&cmd.ClipRect, sizeof cmd.ClipRect);
      mix(&cmd.ElemCount, sizeof cmd.ElemCount);
    }
  }
  return hash;
}

void drawFrame(Window& window) {
  ImGui_ImplOpenGL2_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();

  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(display);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("##content", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs);
  ImGui::PopStyleVar();
  drawStatusAndBar(window, ImGui::GetWindowDrawList(), display);
  ImGui::End();

  drawErrorDialog(window, display);
  ImGui::Render();

  int width = 0, height = 0;
  glfwGetFramebufferSize(window.native, &width, &height);
  glViewport(0, 0, width, height);
  const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(background.x, background.y, background.z, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImDrawData* data = ImGui::GetDrawData();
  ImGui_ImplOpenGL2_RenderDrawData(data);
  glfwSwapBuffers(window.native);

  const std::uint64_t hash = hashDrawData(data);
  pacing.identicalFrames = hash == pacing.lastFrameHash ? pacing.identicalFrames + 1 : 0;
  pacing.lastFrameHash = hash;
  ++pacing.framesSinceChange;
}

// ---- Input ------------------------------------------------------------------------
// Installed before ImGui's own callbacks, which call these first.

Window* callbackWindow(GLFWwindow* native) {
  Window* window = ui().window.get();
  return window && window->native == native ? window : nullptr;
}

// A screen reader that listens to keys has them first; the window acts on
// those it does not consume when they come back through the hand-off.
void onKey(GLFWwindow* native, int key, int scancode, int action, int mods) {
  markChanged();
  Window* window = callbackWindow(native);
  if (!window) return;
  const auto time = static_cast<std::uint32_t>(static_cast<std::uint64_t>(glfwGetTime() * 1000));
  if (offerKey(AccessibleKey{key, scancode, action, mods, time})) return;
  dialogKey(*window, key, action);
}

void onMouseButton(GLFWwindow*, int, int, int) { markChanged(); }
void onScroll(GLFWwindow*, double, double) { markChanged(); }
void onCursorEnter(GLFWwindow*, int) { markChanged(); }

void onFocus(GLFWwindow* native, int focused) {
  markChanged();
  if (Window* window = callbackWindow(native)) {
    window->focused = focused == GLFW_TRUE;
    updateAccessibleTree(*window);
  }
}

void onMove(GLFWwindow* native, int x, int y) {
  if (Window* window = callbackWindow(native)) {
    window->screenX = x;
    window->screenY = y;
    updateAccessibleTree(*window);
  }
}

// Hover only matters while the dialog's button is there.
void onCursorPos(GLFWwindow* native, double, double) {
  Window* window = callbackWindow(native);
  if (window && window->dialog) markChanged();
}

void onRefresh(GLFWwindow*) { markChanged(); }

}  // namespace

void markChanged() {
  pacing.framesSinceChange = 0;
  pacing.identicalFrames = 0;
}

void refresh() { markChanged(); }

void installInputCallbacks(GLFWwindow* native) {
  glfwSetKeyCallback(native, onKey);
  glfwSetMouseButtonCallback(native, onMouseButton);
  glfwSetScrollCallback(native, onScroll);
  glfwSetCursorEnterCallback(native, onCursorEnter);
  glfwSetWindowFocusCallback(native, onFocus);
  glfwSetWindowPosCallback(native, onMove);
  glfwSetCursorPosCallback(native, onCursorPos);
  glfwSetWindowRefreshCallback(native, onRefresh);
}

void waitForEvents(double timeout) {
  if (timeout < 0)
    glfwWaitEvents();
  else
    glfwWaitEventsTimeout(timeout);
}

void wakeEventLoop() { glfwPostEmptyEvent(); }

void runEventLoop(Window& window, std::function<void()> onFirstFrame) {
  markChanged();
  pacing.nextFrameTime = glfwGetTime();
  for (;;) {
    runPosted();
    if (window.closeRequested || glfwWindowShouldClose(window.native)) break;
    flushAccessibleEvents();
    if (!framesPending()) {
      // Asleep, but for a throttled accessibility event when one waits.
      const double due = accessibleEventDue();
      waitForEventsOrHandOff(due < 0 ? -1 : std::max(0.0, due - glfwGetTime()));
      continue;
    }
    const double now = glfwGetTime();
    if (now < pacing.nextFrameTime) {
      waitForEvents(pacing.nextFrameTime - now);
      continue;
    }
    drawFrame(window);
    pacing.nextFrameTime = now + kFrameInterval;
    // The tree follows what was drawn: the dialog's places and lines come
    // from the frame that laid it out.
    updateAccessibleTree(window);
    // The content is on screen now: what waits for that may begin (the
    // worker's opening pause, which the status line must cover whole). The
    // thread read no message while it made the window and drew this frame
    // (seconds, under load): a close that came meanwhile ends the run before
    // the worker starts.
    if (onFirstFrame) {
      glfwPollEvents();
      if (window.closeRequested || glfwWindowShouldClose(window.native)) break;
      std::exchange(onFirstFrame, nullptr)();
    }
    // Assistive clients are served once the window is on screen: connecting
    // to them never holds up its first picture.
    startAccessibility(window.native);
  }
  stopAccessibility();
  closeHandOff();
}

}  // namespace gui
