/*
 * Starts a test's child with posix_spawn, its stdin on /dev/null and its stdout and stderr
 * appended to one file, then tracks its end. running() polls waitpid without blocking and keeps
 * the first result in status_, where -2 means not reaped yet. wait() polls it every 5 ms until a
 * deadline, and the destructor kills and reaps a child still running.
 */
#include "support/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

Process::Process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  std::map<std::string, std::string> env;
  // Entries without '=' are skipped; the map keeps one value per name.
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) env[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
  }
  // Unsets come before the additions, so a name in both lists ends with the given value.
  for (const auto& name : options.unsetEnvironment) env.erase(name);
  for (const auto& [name, value] : options.environment) env[name] = value;
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // posix_spawn takes non-const char pointers; these strings and envStrings must live until the
  // spawn returns.
  std::vector<std::string> argvCopy = argv;
  for (auto& a : argvCopy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = options.outputFile.empty() ? "/dev/null" : options.outputFile;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Stderr becomes a copy of stdout, sharing its one appending open file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (!options.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.ownProcessGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid its group id, so kill() can signal -pid_, the whole group.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  group_ = options.ownProcessGroup;
  // posix_spawn searches no PATH, so argv[0] must be a path; it returns an error number rather
  // than setting errno.
  int rc = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
}

Process::~Process() {
  if (running()) {
    kill(SIGKILL);
    wait(5);
  }
}

void Process::kill(int sig) { ::kill(group_ ? -pid_ : pid_, sig); }

bool Process::running() {
  // Once reaped, the pid is never polled again.
  if (status_ != -2) return false;
  int raw = 0;
  pid_t r = waitpid(pid_, &raw, WNOHANG);
  if (r == 0) return true;
  // For example, exit(3) gives 3, death by SIGKILL (9) gives 137, and a failed waitpid gives -1.
  status_ = r == pid_ ? (WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw)) : -1;
  return false;
}

void Process::signal(int sig) {
  if (running()) kill(sig);
}

int Process::wait(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      // On a timeout the child is killed and reaped, but the result is -1 even though status_ then
      // holds 137.
      kill(SIGKILL);
      while (running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

std::string updaterBinary() { return QUORLA_UPDATER_BINARY; }

std::string sourcePath(const std::string& relative) {
  return std::string(QUORLA_SOURCE_DIR) + "/" + relative;
}

}  // namespace testing_support
