/*
 * Decides from environment variables whether the suites drive the Linux updater or the Windows one
 * under Wine, and adapts commands, paths, trust settings and file ownership to it. targetPlatform
 * reads QUORLA_TEST_WINDOWS_UPDATER once, and every other function branches on that answer. The
 * Windows branches build Wine commands from QUORLA_TEST_WINE_RUNNER and turn host paths into Z:
 * drive paths.
 */
#include "support/updater_target.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/process.h"

namespace testing_support {

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

Platform targetPlatform() {
  // The function-local static reads the environment only on the first call, so a later change to
  // the variable never switches the platform during a run.
  static const Platform platform =
      variable("QUORLA_TEST_WINDOWS_UPDATER").empty() ? Platform::Linux : Platform::Windows;
  return platform;
}

const char* targetName() { return targetIsWindows() ? "Windows under Wine" : "Linux"; }

std::vector<std::string> updaterCommand() {
  if (!targetIsWindows()) return {updaterBinary()};
  const std::string runner = variable("QUORLA_TEST_WINE_RUNNER");
  if (runner.empty()) throw std::runtime_error("QUORLA_TEST_WINE_RUNNER is not set");
  return {runner, variable("QUORLA_TEST_WINDOWS_UPDATER")};
}

std::string standInProgram() {
  return targetIsWindows() ? variable("QUORLA_TEST_WINDOWS_STAND_IN") : std::string(QUORLA_FAKE_APP);
}

std::string targetPath(const std::string& hostPath) {
  if (!targetIsWindows()) return hostPath;
  // For example, "/tmp/run/app" becomes "Z:\tmp\run\app".
  std::string path = "Z:" + hostPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool sameTargetPath(const std::string& seen, const std::string& hostPath) {
  // Resolves symlinks and "." or ".." in the parts that exist, so an unresolved `hostPath` still
  // matches what the updater reports.
  const std::string canonical = std::filesystem::weakly_canonical(hostPath).string();
  if (!targetIsWindows()) return seen == canonical;
  return lowered(seen) == lowered(targetPath(canonical));
}

std::pair<std::string, std::string> trustTestAuthorityVariable(const std::string& caFile) {
  if (targetIsWindows()) return {"QUORLA_TEST_CA_FILE", targetPath(caFile)};
  return {"SSL_CERT_FILE", caFile};
}

void giveToTargetUser(const std::string& folder) {
  const std::string user = variable("QUORLA_WINE_USER");
  // Acts only for the Windows target, with a user named, and when running as root.
  if (!targetIsWindows() || user.empty() || geteuid() != 0) return;
  const passwd* account = getpwnam(user.c_str());
  if (!account) throw std::runtime_error("no user " + user);
  auto give = [&](const std::filesystem::path& path) {
    // lchown changes a symlink itself rather than its target, so links inside the folder lead
    // nowhere outside it.
    if (lchown(path.c_str(), account->pw_uid, account->pw_gid) != 0)
      throw std::runtime_error("cannot give " + path.string() + " to " + user);
  };
  give(folder);
  // The first entry that cannot be given stops the walk with an exception.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) give(entry.path());
}

std::vector<std::string> wineCommand(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{variable("QUORLA_TEST_WINE_RUNNER")};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

int runUnderWine(const std::vector<std::string>& arguments) {
  Process process(wineCommand(arguments), ProcessOptions{});
  return process.wait(60);
}

}  // namespace testing_support
