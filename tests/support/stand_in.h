#pragma once
// The stand-in for Quorla.exe (tests/fake_app): started, it writes how it was
// started into "started.txt" in its working directory. What it writes differs
// per platform; StartRecord says it in the same words everywhere, whichever
// stand-in wrote it.
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// Copies the stand-in to `path`, runnable.
void installStandIn(const std::string& path);

struct StartRecord {
  bool written = false;
  std::string commandLine;    // argv joined by blanks on Linux, as given on Windows
  std::string argumentCount;  // argc, as the C runtime parsed the command line
  std::string folder;         // its working directory
  // Its standard input, output and error: "null r", "null w" for the null
  // device read or written, else what the stand-in wrote.
  std::vector<std::string> streams;
  // Whether it got a handle of the starter other than its standard streams
  // (on Windows: the one a StrayHandle made).
  bool otherHandles = false;
  std::string mark;  // QUORLA_TEST_MARK, as it saw it
  std::map<std::string, std::string> entries;  // everything it wrote
};

// Waits (a while) for the record in `folder`; `written` is false when none came.
StartRecord waitForStartRecord(const std::string& folder);

// An inheritable handle of this process, such as another thread or a library
// could hold at the moment of a start; the new program must not get it.
class StrayHandle {
 public:
  StrayHandle();
  ~StrayHandle();
  StrayHandle(const StrayHandle&) = delete;
  StrayHandle& operator=(const StrayHandle&) = delete;

 private:
  long long handle_ = -1;
};

}  // namespace testing_support
