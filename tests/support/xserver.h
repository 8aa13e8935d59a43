#pragma once
// A private X server (Xvfb) for one test, and a driver that finds the
// updater's window and plays the user and the window manager on it: keys and
// clicks through XTest, the close request, geometry, size hints, pictures.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace testing_support {

struct XServerOptions {
  int width = 1920;
  int height = 1080;
  int dpi = 96;  // published as "Xft.dpi", which is what toolkits read as the display scale
};

class XServer {
 public:
  explicit XServer(const XServerOptions& options = {});
  ~XServer();  // stops the server
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N"; empty when the server did not come up (see error()).
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;  // client area, root coordinates
};

struct SizeHints {
  bool hasMin = false, hasMax = false;
  int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};

// An RGB picture, row by row from the top.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
  bool savePng(const std::string& path) const;
};

class XDriver {
 public:
  explicit XDriver(const std::string& display);
  ~XDriver();
  XDriver(const XDriver&) = delete;
  XDriver& operator=(const XDriver&) = delete;

  bool connected() const { return display_ != nullptr; }

  // The mapped top-level window whose _NET_WM_PID is pid (under a window
  // manager, the client in its frame); 0 when none shows up in time.
  unsigned long waitForWindow(pid_t pid, double seconds);
  // The mapped top-level window whose title ends with `suffix` (Wine's
  // desktop: " - Wine desktop"); 0 when none shows up in time.
  unsigned long waitForWindowTitled(const std::string& suffix, double seconds);
  // The mapped top-level windows whose title ends with `suffix`, now.
  std::vector<unsigned long> windowsTitled(const std::string& suffix);
  // Whether the window still exists and is mapped.
  bool isMapped(unsigned long window);

  std::string title(unsigned long window);
  Rect geometry(unsigned long window);
  SizeHints sizeHints(unsigned long window);

  // What a window manager sends when the user clicks the close box.
  void requestClose(unsigned long window);

  void focus(unsigned long window);
  // A key by its X keysym name ("Tab", "space", "Escape", "Return"),
  // pressed and released, with Shift held when asked.
  void pressKey(const std::string& keysymName, bool shift = false);
  // Keys held down together, in order, then released ({"alt", "F4"}); the
  // names are X keysym names, with "alt", "ctrl" and "shift" for the left
  // modifier keys.
  void pressChord(const std::vector<std::string>& keysymNames);
  // Moves the pointer to a point of the window (client coordinates).
  void pointAt(unsigned long window, int x, int y);
  // A left click at a point of the window (client coordinates).
  void click(unsigned long window, int x, int y);
  // Wheel turns (negative: up) at a point of the window.
  void scroll(unsigned long window, int x, int y, int clicks);

  Image capture(unsigned long window);

 private:
  ::_XDisplay* display_ = nullptr;
};

// Polls `condition` every few milliseconds until it holds or the time is up.
bool pollUntil(double seconds, const std::function<bool()>& condition);

}  // namespace testing_support
