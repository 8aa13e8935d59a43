#pragma once
// Which updater the end-to-end suites drive: the Linux program, or the
// Windows program under Wine. The suites are written once; where the two
// programs rightly differ, a case holds both expectations as a column
// (PerPlatform) and forTarget picks the one of the program under test.
//
// The Windows run is chosen by the environment (scripts/test-windows.sh sets
// it through tests/windows/host-suite.sh):
//   QUORLA_TEST_WINDOWS_UPDATER   the quorla-updater.exe to start
//   QUORLA_TEST_WINDOWS_STAND_IN  the Windows stand-in for Quorla.exe
//   QUORLA_TEST_WINE_RUNNER       what starts a Windows program under Wine
//                                 (tests/windows/wine-test.sh)
//   QUORLA_TEST_WINDOWS_CLOSER    what posts a close to the updater's window
//                                 (tests/fake_app/post_close.c)
//   QUORLA_TEST_WINE_DESKTOP      "none" when Wine runs without its virtual
//                                 desktop (scripts/test-windows.sh --no-desktop)
//   QUORLA_WINE_USER              the user Wine runs as, when the tests run as
//                                 root: the folders the updater writes are given
//                                 to that user
//   DISPLAY                       the run's X server, where Wine's desktop is
#include <string>
#include <utility>
#include <vector>

#include "support/platform.h"

namespace testing_support {

enum class Platform { Linux, Windows };

// The platform of the updater under test. A Linux test may drive the Windows
// program: this is not the platform the test runs on (support/platform.h).
Platform targetPlatform();
inline bool targetIsWindows() { return targetPlatform() == Platform::Windows; }
const char* targetName();

// The value of a per-platform column (support/platform.h) for the updater
// under test.
template <typename T>
const T& forTarget(const PerPlatform<T>& value) {
  return targetIsWindows() ? value.forWindows : value.forLinux;
}

// The command that starts the updater under test: the binary alone, or the
// Wine runner and the .exe.
std::vector<std::string> updaterCommand();
// The stand-in for Quorla.exe that the target platform starts.
std::string standInProgram();
// How the updater under test names a path of this machine: as it is on
// Linux, on Wine's Z: drive with backslashes on Windows.
std::string targetPath(const std::string& hostPath);
// Whether `seen` (as the updater or the program it started named it) is
// `hostPath`: Windows compares without regard to case.
bool sameTargetPath(const std::string& seen, const std::string& hostPath);

// The environment that makes the updater trust the test authority `caFile`
// instead of the system's: SSL_CERT_FILE on Linux; QUORLA_TEST_CA_FILE for
// the tests' Windows build, since Wine's Schannel checks no certificate.
std::pair<std::string, std::string> trustTestAuthorityVariable(const std::string& caFile);

// Under Wine as another user: makes `folder` and everything in it that user's,
// so that the updater may write there. Elsewhere nothing.
void giveToTargetUser(const std::string& folder);

// The command that runs a Windows program under Wine in the run's prefix.
std::vector<std::string> wineCommand(const std::vector<std::string>& arguments);
// Runs a Windows console command under Wine (`reg add ...`) in the run's
// prefix; returns its exit status. Windows only.
int runUnderWine(const std::vector<std::string>& arguments);

}  // namespace testing_support
