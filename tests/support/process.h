#pragma once
// A child process started by a test: the updater binary, the release server.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessOptions {
  std::string workingDirectory;                      // empty: the test's own
  std::map<std::string, std::string> environment;    // added to (or replacing) the test's
  std::vector<std::string> unsetEnvironment;          // removed from the test's
  std::string outputFile;                            // stdout and stderr; empty: /dev/null
  // In a process group of its own, which a kill then ends whole: for a
  // wrapper (Wine) whose program runs in a child of it.
  bool ownProcessGroup = false;
};

class Process {
 public:
  Process(const std::vector<std::string>& argv, const ProcessOptions& options);
  ~Process();  // kills the process if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  void signal(int sig);
  // Exit status (0..255), 128 + signal for a signalled end, or -1 when it
  // has not ended within the time (it is then killed).
  int wait(double seconds);

 private:
  void kill(int sig);

  pid_t pid_ = -1;
  int status_ = -2;
  bool group_ = false;
};

// The updater binary under test.
std::string updaterBinary();
// A file of the source tree.
std::string sourcePath(const std::string& relative);

}  // namespace testing_support
