#pragma once
// The real program run against a published release: the local release server,
// an application folder holding an old Quorla.exe, and run(), which starts the
// updater there. Every suite that runs the real program derives its fixture
// from ProgramTest and publishes its release through it.
//
// Built for Linux, run() starts the updater under test (updater_target.h: the
// Linux program, or the Windows program under Wine) on a private display,
// with the driver at hand (UpdaterSession). Built for Windows, it starts
// quorla-updater.exe as a program of its own and finds its window.
//
// The release's files are the run's own list (updater/run_settings.h): a
// release published here holds every file of that list, so a file added to
// the list is published without a change here.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/release_server.h"
#include "updater/run_settings.h"

#ifdef _WIN32
#include <windows.h>

#include "support/environment.h"
#include "support/win_support.h"
#else
#include "support/updater_session.h"
#endif

namespace testing_support {

// What the application folder holds before a run, unless a suite says otherwise.
extern const char* const kOldProgram;

// ---- Publishing -------------------------------------------------------------------

// The release of `program`: every file of the run's list, the program as
// itself and the digest file as the program's digest.
void publish(const ReleaseServer& server, const std::string& program);
// The same with a digest file of the test's own.
void publish(const ReleaseServer& server, const std::string& program, const std::string& digestFile);
// One file of the release, the others left as they are (or missing).
void publishFile(const ReleaseServer& server, ReleaseFileUse use, const std::string& content);

// The release JSON that names each file of the run's list at the address of
// the same place in `addresses`.
std::string releaseJson(const std::vector<std::string>& addresses);
// A release whose files are fetched from `addresses`, in the order of the
// run's list; answered at the API base address returned.
std::string publishAddresses(const ReleaseServer& server, const std::vector<std::string>& addresses);

// ---- Running ------------------------------------------------------------------------

struct ProgramTestOptions {
  std::string oldProgram = kOldProgram;
  // Linux: runs take turns on one display of the test's, instead of one
  // each: for tests that start the updater many times.
  bool sharedDisplay = false;
};

class ProgramTest : public ::testing::Test {
 protected:
  explicit ProgramTest(ProgramTestOptions options = {});
  void SetUp() override;  // the server up, the old program in the folder

#ifdef _WIN32
  // The updater in the application folder, asking `apiBase`, the tester's
  // proxies cleared; its window is then window_. Null when it did not start
  // or showed no window in time.
  std::unique_ptr<winsupport::Child> run(const std::string& apiBase);
#else
  // The updater in the application folder, asking `apiBase`.
  std::unique_ptr<UpdaterSession> run(const std::string& apiBase,
                                      std::map<std::string, std::string> environment = {});
  // The same with every option at hand; an empty working directory is the
  // application folder.
  std::unique_ptr<UpdaterSession> run(UpdaterSessionOptions options);

  // The variable that makes the updater trust the server's test authority.
  std::map<std::string, std::string> trustingTheTestAuthority() const;
#endif

  const ProgramTestOptions options_;
  ReleaseServer server_;
  TempDir app_;
#ifdef _WIN32
  ScopedEnvironment environment_;
  HWND window_ = nullptr;
#else
  std::unique_ptr<TestDisplay> display_;  // with sharedDisplay, made at the first run
#endif
};

}  // namespace testing_support
