// Processes on POSIX systems: posix_spawn with the standard streams on
// /dev/null and every other descriptor closed, signals for the end of the
// updater, and the environment.
#include "system/system.h"
#include "system/system_platform.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace sys {

bool startProcess(const std::string& path) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }

  bool prepared =
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
      platform::closeFromOnSpawn(actions, 3);

  // The new program starts with nothing blocked and every signal at its
  // default, whatever this process ignores (SIGPIPE) or blocks in this thread.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  prepared = prepared && posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
             posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
             posix_spawnattr_setflags(&attributes,
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

  int result = -1;
  if (prepared) {
    std::string program = path;  // argv wants non-const strings
    char* argv[] = {program.data(), nullptr};
    pid_t pid;
    // posix_spawn, not posix_spawnp: the path is used as given, never searched.
    result = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return result == 0;
}

void sleepMilliseconds(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void exitProcess(int status) { ::_exit(status); }

namespace {

volatile sig_atomic_t terminationStatus = 0;

extern "C" void exitOnSignal(int) { ::_exit(terminationStatus); }

}  // namespace

void exitOnTerminationRequest(int status) {
  terminationStatus = status;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = exitOnSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // A dropped connection must come back as an error, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
}

void refuseUntrustedRedirections() {}  // no such setting here

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace sys
