// How long the updater takes from its start to its window on screen: starts
// the program under the current X display, watches the root window for the
// map of a window with the given title, and when the frame counter is
// preloaded, also waits for the first frame drawn. Repeats, then prints one
// JSON object with every run's figures in milliseconds.
//
//   quorla_window_probe [--runs N] [--title TEXT] [--frames-file PATH --preload LIB]
//                       -- PROGRAM [ARGS...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Read raw with pread, so its layout must match the preloaded counter's struct: three 64-bit
// fields, 24 bytes.
struct FrameCounter {
  std::uint64_t frames;
  std::uint64_t firstFrameNs;
  std::uint64_t lastFrameNs;
};

// CLOCK_MONOTONIC, the same clock the counter writes with, so firstFrameNs can be subtracted from
// started.
std::uint64_t nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// Compares the window's WM_NAME; a window with no name never matches.
bool hasTitle(Display* display, Window window, const std::string& title) {
  char* name = nullptr;
  if (!XFetchName(display, window, &name) || !name) return false;
  const bool same = title == name;
  XFree(name);
  return same;
}

// The first frame's time from the counter file, once the program drew one.
std::uint64_t firstFrame(const std::string& path, std::uint64_t deadline) {
  // Reopens the file each millisecond since the child creates and sizes it after its start; a
  // short read or zero frames keeps waiting, and 0 comes back at the deadline.
  while (nowNs() < deadline) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      FrameCounter counter{};
      const ssize_t got = pread(fd, &counter, sizeof counter, 0);
      close(fd);
      if (got == static_cast<ssize_t>(sizeof counter) && counter.frames > 0) return counter.firstFrameNs;
    }
    usleep(1000);
  }
  return 0;
}

struct Run {
  double mappedMs = -1;
  double firstFrameMs = -1;
};

Run probeOnce(Display* display, const std::string& title, const std::string& framesFile,
              const std::string& preload, char** program) {
  Run run;
  // Removed so a previous run's count is never read as this run's first frame.
  if (!framesFile.empty()) unlink(framesFile.c_str());
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  // Selecting before the fork means no map is missed; discarding queued events drops anything from
  // before this run.
  XSync(display, True);

  const std::uint64_t started = nowNs();
  const pid_t pid = fork();
  if (pid == 0) {
    // The counter is preloaded only when both a frames file and a library are given.
    if (!framesFile.empty() && !preload.empty()) {
      setenv("QUORLA_FRAME_COUNTER_FILE", framesFile.c_str(), 1);
      setenv("LD_PRELOAD", preload.c_str(), 1);
    }
    // Its output would mix with ours.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    // execv does no PATH search, so PROGRAM must be a path; failure exits 127.
    execv(program[0], program);
    _exit(127);
  }
  if (pid < 0) return run;

  const std::uint64_t deadline = started + 5000000000ull;
  // Polling the X connection with a 10 ms timeout waits for events without spinning.
  pollfd connection{ConnectionNumber(display), POLLIN, 0};
  while (run.mappedMs < 0 && nowNs() < deadline) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && hasTitle(display, event.xmap.window, title)) {
        run.mappedMs = static_cast<double>(nowNs() - started) / 1e6;
        break;
      }
    }
    if (run.mappedMs < 0) poll(&connection, 1, 10);
  }
  if (run.mappedMs >= 0 && !framesFile.empty()) {
    const std::uint64_t frame = firstFrame(framesFile, started + 5000000000ull);
    // A zero (timed out) or earlier timestamp leaves firstFrameMs at -1.
    if (frame > started) run.firstFrameMs = static_cast<double>(frame - started) / 1e6;
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // Deselecting and discarding keeps this child's later events out of the next run.
  XSelectInput(display, root, NoEventMask);
  XSync(display, True);
  return run;
}

// The member pointer picks which field to list; a run that never saw the event prints -1.00.
void printList(const char* name, const std::vector<Run>& runs, double Run::*field, bool last) {
  std::printf("  \"%s\": [", name);
  for (std::size_t i = 0; i < runs.size(); ++i) std::printf("%s%.2f", i ? ", " : "", runs[i].*field);
  std::printf("]%s\n", last ? "" : ",");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  std::string title = "Quorla Updater";
  std::string framesFile;
  std::string preload;
  int i = 1;
  // Parsing stops at "--" or at the first word that is not one of the flags, which is then taken
  // as the program.
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) break;
    if (arg == "--runs") runs = std::atoi(argv[++i]);
    else if (arg == "--title") title = argv[++i];
    else if (arg == "--frames-file") framesFile = argv[++i];
    else if (arg == "--preload") preload = argv[++i];
    else break;
  }
  if (i >= argc || runs < 1) {
    std::fprintf(stderr,
                 "usage: quorla_window_probe [--runs N] [--title TEXT] [--frames-file PATH --preload LIB]\n"
                 "                           -- PROGRAM [ARGS...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "quorla_window_probe: cannot open the display\n");
    return 1;
  }
  std::vector<Run> results;
  // Runs one after another over a single display connection.
  for (int r = 0; r < runs; ++r) results.push_back(probeOnce(display, title, framesFile, preload, argv + i));
  XCloseDisplay(display);

  std::printf("{\n");
  printList("mapped_ms", results, &Run::mappedMs, false);
  printList("first_frame_ms", results, &Run::firstFrameMs, true);
  std::printf("}\n");
  // Fails only when some window never mapped; a missing first frame does not fail.
  for (const Run& run : results)
    if (run.mappedMs < 0) return 1;
  return 0;
}
