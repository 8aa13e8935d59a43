#pragma once
// Runs of the real updater against a server that misbehaves (a scripted
// server, support/scripted_server.h), each in an application folder of its
// own on the test's one display. Every run must end in the error dialog
// (Tab + Space gives status 1) or as its case says, never in a crash or a
// hang, and "./Quorla.exe" must stay whole.
//
// The message a dialog shows cannot be read off the screen, so a case with a
// message also calls the updater's run in this process against the same
// server and checks the text it gives.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/program_test.h"
#include "support/scripted_server.h"

namespace testing_support {

constexpr double kDialogTimeout = 30;  // the 2 s pause, then a stage that may read a lot
constexpr double kExitTimeout = 15;

// How a run must end.
enum class End {
  Dialog,   // the error dialog; Tab + Space end the updater with 1
  Close,    // the run waits for ever; closing the window ends it with 0 at once
  Success,  // the update goes through and the updater ends with 0 by itself
};

struct FaultCase {
  const char* name;
  std::function<void(ScriptedServer&)> serve;  // the routes: the release, /exe, /digest, ...
  // Dialog: the message, as a regular expression in which PORT stands for the
  // server's port ("": checked by the stage's own tests, not here). Close: a file of the folder that must have content before
  // the window is closed (empty: none), once `waitFor` was requested.
  std::string expected;
  End end;
  const char* waitFor = kReleasePath;  // Close: the request that hangs
  const char* neverRequested = nullptr;
  std::string program = "";  // Success: the installed program; empty: goodProgram()
};

void PrintTo(const FaultCase& c, std::ostream* out);

// The program the good release publishes.
std::string goodProgram();

// The good release: /exe holds goodProgram(), /digest its digest. Either
// answer may then be replaced.
void serveGoodRelease(ScriptedServer& server);
std::function<void(ScriptedServer&)> lookupAnswers(Handler handler);
std::function<void(ScriptedServer&)> executableAnswers(Handler handler);
// The release JSON made by `json`, with /exe and /digest as in the good release.
std::function<void(ScriptedServer&)> releaseIs(std::function<std::string(const ScriptedServer&)> json);

// An application folder holding an old Quorla.exe.
struct AppFolder {
  TempDir dir;
  std::string oldProgram = "#!/bin/sh\necho old Quorla\n" + std::string(5000, '#') + "\n";
  AppFolder() { writeFile(dir / "Quorla.exe", oldProgram, 0755); }
  std::string target() const { return dir / "Quorla.exe"; }
};

class FaultRuns : public ProgramTest {
 protected:
  FaultRuns() : ProgramTest({kOldProgram, true}) {}

  // Starts the updater in `folder` (or `command`, which ends in it) and waits
  // for its window.
  std::unique_ptr<UpdaterSession> start(const std::string& folder, const std::string& apiBase,
                                        std::vector<std::string> command = {});
  // One case: its message from the run in this process, then the same
  // server through the real updater.
  void run(const FaultCase& c);
};

}  // namespace testing_support
