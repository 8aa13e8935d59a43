#include "support/stand_in.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/files.h"

namespace testing_support {

namespace {

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The Linux stand-in (tests/fake_app/fake_quorla.c): argv, /proc/self/fd.
void describeLinuxStart(StartRecord& record) {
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

// The Windows stand-in (tests/fake_app/fake_quorla_win.c): the command line,
// the kernel's names of its standard handles, and a probe for a handle that
// it must not have inherited. The null device is \Device\Null on Windows;
// Wine opens NUL as the Unix null device and names it so.
void describeWindowsStart(StartRecord& record) {
  auto& entries = record.entries;
  record.commandLine = entries["cmdline"];
  record.argumentCount = entries["argc"];
  record.folder = entries["cwd"];
  for (const char* stream : {"stdin", "stdout", "stderr"}) {
    std::string description = entries[stream];
    const std::size_t blank = description.rfind(' ');
    if (blank != std::string::npos) {
      const std::string name = description.substr(0, blank);
      if (name == "\\Device\\Null" || (name.size() > 9 && endsWith(name, "\\dev\\null")))
        description = "null" + description.substr(blank);
    }
    record.streams.push_back(description);
  }
  record.otherHandles = entries["probe"] == "inherited";
  record.mark = entries["mark"];
}

}  // namespace

StartRecord waitForStartRecord(const std::string& folder) {
  StartRecord record;
  const std::string path = folder + "/started.txt";
  // Only a guard against a hang: the record normally appears at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Under Wine the file may be seen before it can be read: read until it is.
  while (record.entries.empty()) {
    if (std::chrono::steady_clock::now() > deadline) return record;
    std::istringstream lines(exists(path) ? readFile(path) : std::string());
    for (std::string line; std::getline(lines, line);) {
      const auto equals = line.find('=');
      if (equals != std::string::npos) record.entries[line.substr(0, equals)] = line.substr(equals + 1);
    }
    if (record.entries.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  record.written = true;
  // Whichever stand-in wrote it: a Linux test may start the Windows program
  // under Wine, and so the Windows stand-in.
  if (record.entries.count("cmdline"))
    describeWindowsStart(record);
  else
    describeLinuxStart(record);
  return record;
}

}  // namespace testing_support
