// Closes the updater's window again and again, at one moment of the run and
// in one way, and counts the runs that did not end with status 0 within a
// second of the close (four for the Windows program under Wine's runner), or
// in which more happened after the close: a request to the release server
// after a close in the pause, a new Quorla.exe after a close in the download.
// Each run is the real binary in a folder of its own, all on one X server,
// each started right after the one before it ended.
//
//   close_soak [RUNS] [--close KIND] [--when MOMENT] [-- COMMAND...]
//
// KIND: wm-delete (the window manager's request), alt-f4, close-box,
// sc-close, wm-close (updater_session.h); MOMENT: pause (the opening pause,
// from at once to a second after the window shows), download (the program's
// download runs), dialog (the error dialog shows). RUNS defaults to
// QUORLA_CLOSE_SOAK_RUNS, else 200; KIND and MOMENT to QUORLA_CLOSE_SOAK_CLOSE
// and QUORLA_CLOSE_SOAK_WHEN, else wm-delete and dialog. COMMAND starts the
// updater in place of the fixture's own (for the Windows program, the fixture
// starts it under Wine: tests/windows/host-suite.sh).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/release_server.h"
#include "support/updater_session.h"
#include "support/updater_target.h"

using namespace testing_support;

namespace {

std::string variable(const char* name, const char* otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? value : otherwise;
}

struct Figures {
  int ended = 0, late = 0, wrongStatus = 0, noWindow = 0, wentOn = 0;
  int afterThePause = 0;  // not counted: the close came too late to be one in the pause
  double slowest = 0;
};

const std::string kOldProgram = "old Quorla\n";

}  // namespace

int main(int argc, char** argv) {
  int runs = std::atoi(variable("QUORLA_CLOSE_SOAK_RUNS", "200").c_str());
  std::string kindName = variable("QUORLA_CLOSE_SOAK_CLOSE", "wm-delete");
  std::string moment = variable("QUORLA_CLOSE_SOAK_WHEN", "dialog");
  std::vector<std::string> command;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--") {
      command.assign(argv + i + 1, argv + argc);
      break;
    }
    if (argument == "--close" && i + 1 < argc) {
      kindName = argv[++i];
    } else if (argument == "--when" && i + 1 < argc) {
      moment = argv[++i];
    } else {
      runs = std::atoi(argument.c_str());
    }
  }
  const std::optional<CloseKind> kind = closeKindNamed(kindName);
  if (!kind || (moment != "pause" && moment != "download" && moment != "dialog")) {
    std::fprintf(stderr, "usage: close_soak [RUNS] [--close KIND] [--when pause|download|dialog] [-- COMMAND...]\n");
    return 2;
  }

  TestDisplay display;
  ReleaseServer server;
  if (!display.failure().empty() || !server.startError().empty()) {
    std::fprintf(stderr, "%s%s\n", display.failure().c_str(), server.startError().c_str());
    return 2;
  }
  // The pause: a release that the run would install. The download: one that
  // trickles in over a minute. The dialog: a lookup where nothing listens.
  std::string apiBase = "http://127.0.0.1:1";
  if (moment == "pause") {
    const std::string program = readFile(standInProgram());
    writeFile(server.releaseDir() + "/Quorla.exe", program, 0755);
    writeFile(server.releaseDir() + "/Quorla.exe.sha256", sha256Hex(program));
    apiBase = server.httpUrl();
  } else if (moment == "download") {
    writeFile(server.jsonDir() + "/release.json",
              R"({"assets":[{"name":"Quorla.exe","browser_download_url":")" +
                  server.httpUrl("/bytes/4000000?trickle=60") +
                  R"("},{"name":"Quorla.exe.sha256","browser_download_url":")" + server.httpUrl("/bytes/64") +
                  R"("}]})");
    apiBase = server.httpUrl("/json/release?rest=");
  }

  Figures figures;
  for (int run = 1; run <= runs; ++run) {
    TempDir folder;
    writeFile(folder / "Quorla.exe", kOldProgram, 0755);
    server.clearLog();
    UpdaterSessionOptions options{folder.path(), apiBase};
    options.command = command;
    options.armedClose = kind;
    UpdaterSession session(display, options);
    bool ready = session.failure().empty();
    if (ready && moment == "pause") {
      // From at once (the first frame may not be drawn yet) to a second in.
      std::this_thread::sleep_for(std::chrono::milliseconds(250 * (run % 5)));
    } else if (ready && moment == "download") {
      ready = pollUntil(targetIsWindows() ? 60 : 20, [&] { return fileSize(folder / "updates_temp/Quorla.exe") > 0; });
    } else if (ready && moment == "dialog") {
      ready = session.waitForDialog(60).width != 0;
    }
    if (!ready || !session.process().running()) {
      ++figures.noWindow;
      std::fprintf(stderr, "run %d: not running at the moment of the close %s\n", run, session.failure().c_str());
      continue;
    }
    const auto asked = std::chrono::steady_clock::now();
    session.requestClose(*kind);
    // A close that takes its time (one through a program of Wine's) may come
    // after the pause: that run says nothing of a close in the pause.
    // The same for an update that ended before the close came: the new
    // program in place is then no sign of a run that went on.
    const std::size_t requestsBefore = server.requests().size();
    const bool installedBefore = readFile(folder / "Quorla.exe") != kOldProgram;
    // A late end is told from a lost close: the run is given ten seconds more.
    const double limit = targetIsWindows() ? 4 : 1;
    const bool inTime = pollUntil(limit, [&] { return !session.process().running(); });
    const bool endedLate = !inTime && pollUntil(10, [&] { return !session.process().running(); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    const int status = inTime ? session.process().wait(0) : -1;
    // What a close in the pause or the download must have kept from happening.
    const bool wentOn = (moment == "pause" && server.requests().size() > requestsBefore) ||
                        (!installedBefore && readFile(folder / "Quorla.exe") != kOldProgram);
    if (moment == "pause" && requestsBefore > 0 && status == 0 && !wentOn) {
      ++figures.afterThePause;
      std::fprintf(stderr, "run %d: the close came after the pause\n", run);
    } else if (status == -1) {
      ++figures.late;
      if (endedLate)
        std::fprintf(stderr, "run %d: ended %.1f s after the close\n", run, seconds);
      else
        std::fprintf(stderr, "run %d: still running %.0f s after the close\n", run, seconds);
    } else if (status != 0) {
      ++figures.wrongStatus;
      std::fprintf(stderr, "run %d: exit status %d\n", run, status);
    } else if (wentOn) {
      ++figures.wentOn;
      std::fprintf(stderr, "run %d: the run went on after the close (%zu requests after it%s)\n", run,
                   server.requests().size() - requestsBefore,
                   readFile(folder / "Quorla.exe") != kOldProgram ? ", the new program installed" : "");
    } else {
      ++figures.ended;
      if (seconds > figures.slowest) figures.slowest = seconds;
    }
  }
  // The fixture gives Wine's runner four times as long (exitStatus).
  std::printf("close       moment    runs  ended with 0 within %d s  late  other status  went on  no window  "
              "after the pause  slowest\n",
              targetIsWindows() ? 4 : 1);
  std::printf("%-11s %-9s %4d  %24d  %4d  %12d  %7d  %9d  %15d  %.0f ms\n", kindName.c_str(), moment.c_str(), runs,
              figures.ended, figures.late, figures.wrongStatus, figures.wentOn, figures.noWindow,
              figures.afterThePause, figures.slowest * 1000);
  return figures.late + figures.wrongStatus + figures.wentOn + figures.noWindow == 0 ? 0 : 1;
}
