// ProgramTest built for Windows: quorla-updater.exe started as a program of
// its own, in the application folder, and its window found by its process.
#include "support/program_test.h"

namespace testing_support {

namespace {

std::string updaterPath() {
  std::string path = QUORLA_UPDATER_EXE;
  // Built on Linux, run by Wine: the build's path is on Wine's Z: drive.
  if (!path.empty() && path[0] == '/') {
    for (char& c : path)
      if (c == '/') c = '\\';
    path = "Z:" + path;
  }
  return path;
}

struct WindowSearch {
  DWORD process;
  HWND found;
};

BOOL CALLBACK findUpdaterWindow(HWND window, LPARAM data) {
  auto* find = reinterpret_cast<WindowSearch*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  if (process == find->process && std::wstring(title) == L"Quorla Updater" && IsWindowVisible(window)) {
    find->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

std::unique_ptr<winsupport::Child> ProgramTest::run(const std::string& apiBase) {
  environment_.set("QUORLA_API_BASE_URL", apiBase);
  environment_.clearProxies();
  auto child = std::make_unique<winsupport::Child>(updaterPath(), "quorla-updater.exe", app_.path());
  EXPECT_TRUE(child->started()) << updaterPath();
  if (!child->started()) return nullptr;
  WindowSearch find{child->processId(), nullptr};
  const bool shown = winsupport::waitFor(
      [&] {
        EnumWindows(findUpdaterWindow, reinterpret_cast<LPARAM>(&find));
        return find.found != nullptr;
      },
      30);
  EXPECT_TRUE(shown) << "no updater window";
  if (!shown) return nullptr;
  window_ = find.found;
  return child;
}

}  // namespace testing_support
