// The stand-in on Linux (tests/fake_app/fake_quorla.c): argv, /proc/self/fd.
#include "support/stand_in.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace testing_support {

void installStandIn(const std::string& path) {
  std::filesystem::copy_file(QUORLA_FAKE_APP, path);
  chmod(path.c_str(), 0755);
}

void describeStart(StartRecord& record) {
  auto& entries = record.entries;
  record.argumentCount = entries["argc"];
  const int count = std::atoi(record.argumentCount.c_str());
  for (int i = 0; i < count; ++i)
    record.commandLine += (i ? " " : "") + entries["argv[" + std::to_string(i) + "]"];
  record.folder = entries["cwd"];
  for (const char* stream : {"fd0", "fd1", "fd2"}) {
    std::string description = entries[stream];
    if (description.rfind("/dev/null ", 0) == 0) description = "null" + description.substr(9);
    record.streams.push_back(description);
  }
  record.otherHandles = entries["fds"] != "0,1,2";
  record.mark = entries["mark"];
}

// Without close-on-exec, and above the usual range of descriptors.
StrayHandle::StrayHandle() {
  const int opened = open("/dev/null", O_RDONLY);
  if (opened < 0 || dup2(opened, 200) < 0) throw std::runtime_error("cannot make a stray descriptor");
  close(opened);
  handle_ = 200;
}

StrayHandle::~StrayHandle() { close(static_cast<int>(handle_)); }

}  // namespace testing_support
