/*
 * Starts a private Xvfb for one test and drives windows on it through Xlib and XTest. XServer
 * forks Xvfb with -displayfd on a pipe and reads back the display number. It then publishes the
 * DPI as a resource string on the root window, and on destruction stops the server, first with
 * SIGTERM and then by force. XDriver opens its own connection to that display and finds windows by
 * _NET_WM_PID or title suffix, polling with pollUntil. It reads titles, geometry and size hints,
 * and sends keys, pointer events and close requests, or takes pictures. Each method that sends
 * input or a request ends with XSync, so the server has it before the call returns and a test can
 * then poll for the effect.
 */
#include "support/xserver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace testing_support {

namespace {

// A window can vanish between two requests (the updater exits); Xlib's
// default handler would end the test program for that.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// Tries "<entry>/Xvfb" for each ':'-separated entry of PATH, or of "/usr/bin:/bin" when PATH is
// unset, and returns the first one that is executable. The `<=` bound lets the entry after the
// last colon be tried too. When nothing matches, the usual install path is returned; if the exec
// fails there, the constructor later reports that no display number came back.
std::string findXvfb() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/Xvfb";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "/usr/bin/Xvfb";
}

// Reads the display number that Xvfb writes once it accepts connections.
std::string readDisplayNumber(int fd, double seconds) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Collects bytes until a newline, so a number split across reads still arrives whole: "99\n"
  // yields "99". Each poll waits only for the time left, so the total never passes the deadline. A
  // poll that times out or is interrupted loops back to the deadline check.
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[64];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // End of file means Xvfb exited, or its exec failed, without writing a number; the caller
    // turns the empty result into an error.
    if (n <= 0) return "";
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text.substr(0, text.find('\n'));
}

// Passing False creates the atom if the server does not have it yet, so the lookup also works on a
// fresh server.
Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

}  // namespace

// ---- XServer ----------------------------------------------------------------------

namespace {

// Started by hand rather than through Process: the server is told to end
// with the test program, so a test that crashes leaves no server behind.
pid_t startXvfb(const std::vector<std::string>& arguments) {
  // The argv array is built before fork, so the child allocates nothing. Its pointers refer into
  // `arguments`, which stays alive until execv replaces the child or the child exits.
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Taken before fork so the child can tell afterwards whether it has already been orphaned.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  // The parent gets the child's pid, or -1 when fork fails, which the constructor treats as a
  // failed start.
  if (pid != 0) return pid;
  // Child: async-signal-safe calls only.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // PR_SET_PDEATHSIG covers only a parent that dies after it is set. If the test program died
  // between fork and prctl, the child has already been reparented and exits instead of starting a
  // server.
  if (getppid() != parent) _exit(127);
  // Xvfb's own output is discarded; the display number travels through the pipe named by
  // -displayfd, not through these streams.
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  }
  // argv[0] is a full path, so execv does no PATH search; status 127 marks a failed exec.
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace

// Every failure sets error_ and returns with display_ left empty, which is how display() tells the
// test that no server came up.
XServer::XServer(const XServerOptions& options) {
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = "pipe failed";
    return;
  }
  // The read end is close-on-exec, so Xvfb holds only the write end; if Xvfb dies, the reader gets
  // end of file instead of waiting out the deadline.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  // The default options give "1920x1080x24", a screen 24 bits deep.
  const std::string screen =
      std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  // -noreset: the server must keep the root window's resources when the
  // last client (the one that set them) disconnects.
  pid_ = startXvfb({findXvfb(), "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-dpi",
                    std::to_string(options.dpi), "-nolisten", "tcp", "-noreset"});
  // The parent's copy of the write end must go, or end of file could never arrive while the parent
  // itself still held it.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    error_ = "cannot start Xvfb";
    return;
  }
  // Waits up to 20 seconds. Xvfb writes the number only once it accepts connections, so
  // XOpenDisplay below does not race the server's start.
  const std::string number = readDisplayNumber(fds[0], 20);
  close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb did not report a display";
    return;
  }
  const std::string name = ":" + number;

  Display* display = XOpenDisplay(name.c_str());
  if (!display) {
    error_ = "cannot connect to Xvfb on " + name;
    return;
  }
  // With dpi 144 this gives "Xft.dpi:\t144\n". It is stored as the root window's RESOURCE_MANAGER
  // string and replaces any earlier value.
  const std::string resources = "Xft.dpi:\t" + std::to_string(options.dpi) + "\n";
  XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
  // XSync makes sure the server has applied the property before this short-lived connection
  // closes; -noreset keeps it after.
  XSync(display, False);
  XCloseDisplay(display);
  // Set last, so a non-empty display() means that every step above succeeded.
  display_ = name;
}

XServer::~XServer() {
  // pid_ stays -1 when the pipe or the fork failed, and then there is no server to stop.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);  // lets Xvfb remove its lock file and socket
  int status = 0;
  // With WNOHANG, waitpid returns 0 while Xvfb still runs, its pid once it is reaped, or -1 on
  // error. Any non-zero value ends the wait, which lasts up to 10 seconds.
  const bool ended = pollUntil(10, [&] { return waitpid(pid_, &status, WNOHANG) != 0; });
  if (!ended) {
    // A server that ignores SIGTERM is killed, and the blocking waitpid reaps it so no zombie
    // outlasts the object.
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
}

// ---- Image -------------------------------------------------------------------------

bool Image::savePng(const std::string& path) const {
  // Three bytes per pixel with rows packed tightly, so the stride is width*3: a picture 640 pixels
  // wide has 1920 bytes per row. stbi_write_png returns 0 on failure.
  return stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}

// ---- XDriver ------------------------------------------------------------------------

XDriver::XDriver(const std::string& displayName) {
  // The handler applies to the whole process and is installed before connecting. A request on a
  // window that has vanished then gets a failed status instead of ending the test program.
  XSetErrorHandler(ignoreXErrors);
  // Null when the display cannot be opened; connected() reports that, and the other methods assume
  // a connection.
  display_ = XOpenDisplay(displayName.c_str());
}

XDriver::~XDriver() {
  if (display_) XCloseDisplay(display_);
}

unsigned long XDriver::waitForWindow(pid_t pid, double seconds) {
  const Atom pidAtom = atom(display_, "_NET_WM_PID");
  auto hasPid = [&](Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool same = false;
    // Asks for one 32-bit CARDINAL. Xlib hands format-32 data back as an array of long, which is
    // why the value is read through unsigned long.
    if (XGetWindowProperty(display_, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data) {
      same = format == 32 && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
      XFree(data);
    }
    return same;
  };
  // A top-level window, or under a window manager the client in its frame.
  auto search = [&](Window parentWindow, int depth, auto& self) -> Window {
    // A depth of 1 from the root covers the top-level windows and their direct children, which is
    // where a reparenting window manager puts the client inside its frame. Unmapped windows and
    // their subtrees are skipped, and the scan stops at the first match.
    Window root = 0, parent = 0, *children = nullptr, found = 0;
    unsigned int count = 0;
    if (!XQueryTree(display_, parentWindow, &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
      if (!isMapped(children[i])) continue;
      if (hasPid(children[i])) found = children[i];
      else if (depth > 0) found = self(children[i], depth - 1, self);
    }
    if (children) XFree(children);
    return found;
  };
  Window found = 0;
  // Each attempt searches afresh, since the window may be created, mapped or reparented between
  // polls.
  pollUntil(seconds, [&] { return (found = search(DefaultRootWindow(display_), 1, search)) != 0; });
  return found;
}

unsigned long XDriver::waitForWindowTitled(const std::string& suffix, double seconds) {
  unsigned long found = 0;
  pollUntil(seconds, [&] {
    const std::vector<unsigned long> windows = windowsTitled(suffix);
    // XQueryTree lists children from the bottom of the stacking order up, so front() is the lowest
    // matching window.
    found = windows.empty() ? 0 : windows.front();
    return found != 0;
  });
  return found;
}

std::vector<unsigned long> XDriver::windowsTitled(const std::string& suffix) {
  std::vector<unsigned long> found;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  // Only direct children of the root are examined.
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return found;
  for (unsigned int i = 0; i < count; ++i) {
    if (!isMapped(children[i])) continue;
    const std::string name = title(children[i]);
    // With suffix " - Wine desktop", a title such as "Default - Wine desktop" matches. An empty
    // suffix matches every mapped child, with or without a title.
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      found.push_back(children[i]);
  }
  if (children) XFree(children);
  return found;
}

bool XDriver::isMapped(unsigned long window) {
  XWindowAttributes attributes;
  // IsViewable requires the window and all its ancestors to be mapped. For a destroyed window,
  // XGetWindowAttributes fails (the installed handler swallows the error), so it counts as not
  // mapped.
  return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

std::string XDriver::title(unsigned long window) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // long_length counts 32-bit units, so up to 4096 bytes of title are read. For this 8-bit
  // UTF8_STRING, items counts bytes. A window without _NET_WM_NAME leaves the title empty.
  if (XGetWindowProperty(display_, window, atom(display_, "_NET_WM_NAME"), 0, 1024, False,
                         atom(display_, "UTF8_STRING"), &type, &format, &items, &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
  }
  return title;
}

Rect XDriver::geometry(unsigned long window) {
  Rect rect;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return rect;
  Window child = 0;
  // Translating the client's origin (0,0) gives its position in root coordinates even inside a
  // frame; the width and height below leave out the border.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &rect.x, &rect.y, &child);
  rect.width = attributes.width;
  rect.height = attributes.height;
  return rect;
}

SizeHints XDriver::sizeHints(unsigned long window) {
  SizeHints result;
  XSizeHints hints;
  long supplied = 0;
  // Without hints, both flags stay false; each pair of fields is copied only when its flag is set.
  if (!XGetWMNormalHints(display_, window, &hints, &supplied)) return result;
  if (hints.flags & PMinSize) {
    result.hasMin = true;
    result.minWidth = hints.min_width;
    result.minHeight = hints.min_height;
  }
  if (hints.flags & PMaxSize) {
    result.hasMax = true;
    result.maxWidth = hints.max_width;
    result.maxHeight = hints.max_height;
  }
  return result;
}

void XDriver::requestClose(unsigned long window) {
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  // l[0] names the protocol and l[1] carries the time. With an empty event mask, the event goes to
  // the client that created the window.
  event.xclient.message_type = atom(display_, "WM_PROTOCOLS");
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(atom(display_, "WM_DELETE_WINDOW"));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XSync(display_, False);
}

void XDriver::focus(unsigned long window) {
  // With RevertToParent, focus falls back to the parent if this window stops being viewable.
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  XSync(display_, False);
}

void XDriver::pressKey(const std::string& keysymName, bool shift) {
  const KeyCode key = XKeysymToKeycode(display_, XStringToKeysym(keysymName.c_str()));
  const KeyCode shiftKey = XKeysymToKeycode(display_, XK_Shift_L);
  // Shift goes down before the key and comes up after it, so pressKey("Tab", true) arrives as
  // Shift+Tab.
  if (shift) XTestFakeKeyEvent(display_, shiftKey, True, CurrentTime);
  XTestFakeKeyEvent(display_, key, True, CurrentTime);
  XTestFakeKeyEvent(display_, key, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display_, shiftKey, False, CurrentTime);
  XSync(display_, False);
}

void XDriver::pressChord(const std::vector<std::string>& keysymNames) {
  std::vector<KeyCode> keys;
  for (const std::string& name : keysymNames) {
    // Only the three exact aliases are mapped; any other string, such as "F4", is passed to
    // XStringToKeysym as it stands.
    const char* keysym = name == "alt" ? "Alt_L" : name == "ctrl" ? "Control_L" : name == "shift" ? "Shift_L" : name.c_str();
    keys.push_back(XKeysymToKeycode(display_, XStringToKeysym(keysym)));
  }
  for (KeyCode key : keys) XTestFakeKeyEvent(display_, key, True, CurrentTime);
  // Released in reverse: {"alt", "F4"} presses Alt_L then F4, and releases F4 then Alt_L.
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) XTestFakeKeyEvent(display_, *key, False, CurrentTime);
  XSync(display_, False);
}

void XDriver::pointAt(unsigned long window, int x, int y) {
  const Rect at = geometry(window);
  // Client coordinates are offset by the client's origin in root coordinates, because XTest moves
  // the pointer on the whole screen.
  XTestFakeMotionEvent(display_, DefaultScreen(display_), at.x + x, at.y + y, CurrentTime);
  XSync(display_, False);
}

void XDriver::click(unsigned long window, int x, int y) {
  const Rect at = geometry(window);
  XTestFakeMotionEvent(display_, DefaultScreen(display_), at.x + x, at.y + y, CurrentTime);
  XTestFakeButtonEvent(display_, Button1, True, CurrentTime);
  XTestFakeButtonEvent(display_, Button1, False, CurrentTime);
  XSync(display_, False);
}

void XDriver::scroll(unsigned long window, int x, int y, int clicks) {
  const Rect at = geometry(window);
  XTestFakeMotionEvent(display_, DefaultScreen(display_), at.x + x, at.y + y, CurrentTime);
  // Button4 turns the wheel up and Button5 down: clicks -3 sends three press/release pairs of
  // Button4, and 0 only moves the pointer.
  const unsigned int button = clicks < 0 ? Button4 : Button5;
  for (int i = 0; i < std::abs(clicks); ++i) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
  }
  XSync(display_, False);
}

Image XDriver::capture(unsigned long window) {
  Image image;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return image;
  XImage* x = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                        static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!x) return image;
  // Counts the trailing zero bits of a mask: 0xff0000 gives 16. With masks 0xff0000, 0x00ff00 and
  // 0x0000ff, pixel 0x336699 unpacks to red 0x33, green 0x66 and blue 0x99.
  auto shiftOf = [](unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return shift;
  };
  const int redShift = shiftOf(x->red_mask), greenShift = shiftOf(x->green_mask), blueShift = shiftOf(x->blue_mask);
  image.width = attributes.width;
  image.height = attributes.height;
  // A 100×50 window needs 15000 bytes.
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  std::uint8_t* out = image.rgb.data();
  for (int row = 0; row < image.height; ++row)
    for (int column = 0; column < image.width; ++column) {
      // Read row by row from the top, matching the layout that Image::at expects.
      const unsigned long pixel = XGetPixel(x, column, row);
      *out++ = static_cast<std::uint8_t>((pixel & x->red_mask) >> redShift);
      *out++ = static_cast<std::uint8_t>((pixel & x->green_mask) >> greenShift);
      *out++ = static_cast<std::uint8_t>((pixel & x->blue_mask) >> blueShift);
    }
  // XDestroyImage frees the pixel data along with the structure.
  XDestroyImage(x);
  return image;
}

bool pollUntil(double seconds, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // The condition is tested before the deadline, so it runs at least once even with 0 seconds,
    // and a condition that holds at the last attempt still counts.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace testing_support
