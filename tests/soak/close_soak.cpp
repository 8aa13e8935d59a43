// Closes the updater's window while its error dialog shows, again and again,
// and counts the runs that did not end with status 0 within a second of the
// close request (four for the Windows program under Wine's runner). Each run
// is the real binary in a folder of its own, all on one X server; the lookup
// goes where nothing listens, so the dialog comes up after the opening pause.
//
//   close_soak [RUNS] [-- COMMAND...]   (scripts/soak-close.sh)
// RUNS defaults to QUORLA_CLOSE_SOAK_RUNS, else 200. COMMAND starts the
// updater in place of the fixture's own (for the Windows program, the
// fixture starts it under Wine: tests/windows/host-suite.sh).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/updater_session.h"
#include "support/updater_target.h"

using namespace testing_support;

int main(int argc, char** argv) {
  const char* fromEnvironment = std::getenv("QUORLA_CLOSE_SOAK_RUNS");
  int runs = argc > 1 ? std::atoi(argv[1]) : fromEnvironment ? std::atoi(fromEnvironment) : 200;
  std::vector<std::string> command;
  for (int i = 2; i < argc; ++i)
    if (std::strcmp(argv[i], "--") != 0) command.push_back(argv[i]);

  TestDisplay display;
  if (!display.failure().empty()) {
    std::fprintf(stderr, "%s\n", display.failure().c_str());
    return 2;
  }
  int ended = 0, late = 0, wrongStatus = 0, noDialog = 0;
  double slowest = 0;
  for (int run = 1; run <= runs; ++run) {
    TempDir folder;
    UpdaterSessionOptions options{folder.path(), "http://127.0.0.1:1"};
    options.command = command;
    UpdaterSession session(display, options);
    if (!session.failure().empty() || session.waitForDialog(60).width == 0) {
      ++noDialog;
      std::fprintf(stderr, "run %d: no dialog %s\n", run, session.failure().c_str());
      continue;
    }
    const auto asked = std::chrono::steady_clock::now();
    session.requestClose();
    const int status = session.exitStatus(1.0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    if (status == -1) {
      ++late;
      std::fprintf(stderr, "run %d: still running after the close request\n", run);
    } else if (status != 0) {
      ++wrongStatus;
      std::fprintf(stderr, "run %d: exit status %d\n", run, status);
    } else {
      ++ended;
      if (seconds > slowest) slowest = seconds;
    }
  }
  // The fixture gives Wine's runner four times as long (exitStatus).
  std::printf("closes: %d, ended with 0 within %d s: %d, late: %d, other status: %d, no dialog: %d, "
              "slowest: %.0f ms\n",
              runs, targetIsWindows() ? 4 : 1, ended, late, wrongStatus, noDialog, slowest * 1000);
  return ended == runs ? 0 : 1;
}
