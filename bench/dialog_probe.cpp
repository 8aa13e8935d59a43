// How long the updater takes from the failing integrity check to the error
// dialog on screen, and what it costs in memory and idle CPU: runs the
// program once in an application folder under the current X display, watches
// the staging folder (inotify) for the check opening the staged digest file,
// then the window's pixels for the dialog's red icon. Prints one JSON object.
//
//   quorla_dialog_probe APP_FOLDER PROGRAM [ARGS...]
//
// The staging folder is made before the start so that it can be watched;
// the updater leaves an existing one as it is.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

double nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

bool hasTitle(Display* display, Window window, const char* title) {
  char* name = nullptr;
  if (!XFetchName(display, window, &name) || !name) return false;
  const bool same = std::strcmp(title, name) == 0;
  XFree(name);
  return same;
}

// Whether the window shows the dialog's red error icon.
bool showsDialog(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return false;
  bool red = false;
  for (int y = 0; y < image->height && !red; ++y)
    for (int x = 0; x < image->width && !red; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      red = r > 170 && g < 90 && b < 90;
    }
  XDestroyImage(image);
  return red;
}

long statusKib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// User plus system CPU time of a process, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(all.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s APP_FOLDER PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const std::string app = argv[1];
  char** program = argv + 2;
  const double timeoutSeconds = 240;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  const std::string staging = app + "/updates_temp";
  mkdir(staging.c_str(), 0755);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, staging.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    std::fprintf(stderr, "cannot watch %s\n", staging.c_str());
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, True);

  const double started = nowMs();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    if (chdir(app.c_str()) != 0) _exit(127);
    execv(program[0], program);
    _exit(127);
  }
  if (pid < 0) return 2;

  Window window = 0;
  bool digestWritten = false;
  double checkStarted = -1, dialogShown = -1;
  while (dialogShown < 0 && nowMs() - started < timeoutSeconds * 1e3) {
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
      for (char* p = events; p < events + got;) {
        const inotify_event* event = reinterpret_cast<const inotify_event*>(p);
        const bool digest = event->len && std::strcmp(event->name, "Quorla.exe.sha256") == 0;
        if (digest && (event->mask & IN_CLOSE_WRITE)) digestWritten = true;
        if (digest && (event->mask & IN_OPEN) && digestWritten && checkStarted < 0) checkStarted = nowMs();
        p += sizeof(inotify_event) + event->len;
      }
    }
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && !window && hasTitle(display, event.xmap.window, "Quorla Updater"))
        window = event.xmap.window;
    }
    if (window && checkStarted >= 0 && showsDialog(display, window)) dialogShown = nowMs();
    if (dialogShown < 0) usleep(1000);
  }

  long peakAtDialog = -1, residentAtDialog = -1;
  double idlePercent = -1;
  if (dialogShown >= 0) {
    peakAtDialog = statusKib(pid, "VmHWM:");
    // The frames after a change settle within a second; then the window idles.
    usleep(1000000);
    residentAtDialog = statusKib(pid, "VmRSS:");
    const double before = cpuSeconds(pid);
    usleep(3000000);
    idlePercent = (cpuSeconds(pid) - before) / 3.0 * 100.0;
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::printf(
      "{\"check_to_dialog_ms\": %.1f, \"peak_rss_kib\": %ld, \"rss_kib\": %ld, \"idle_cpu_percent\": %.2f}\n",
      dialogShown >= 0 ? dialogShown - checkStarted : -1.0, peakAtDialog, residentAtDialog, idlePercent);
  XCloseDisplay(display);
  return dialogShown >= 0 ? 0 : 1;
}
