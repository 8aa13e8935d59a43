// The installation on Windows: the digest check, the replacement of a running
// "./Quorla.exe" and of one that a scanner holds, and the start of the new
// program with the end of the updater.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/stand_in.h"
#include "system/system_win32.h"
#include "updater/installer.h"
#include "support/win_support.h"

using namespace winsupport;

namespace {

const std::string kTarget = "./Quorla.exe";
const std::string kStaged = "updates_temp\\Quorla.exe";

// A working directory with the staging folder and a staged program in it.
struct InstallFolder {
  TempDir dir;
  WorkingDirectory inside{dir.path()};
  InstallFolder() {
    makeFolder(dir / "updates_temp");
    writeFile(dir / kStaged, std::string("MZ new program\0\xff", 17));
  }
  std::string staged() const { return readFile(dir / kStaged); }
};

std::string helperPath() {
  std::string path = fakeAppPath();
  return path.substr(0, path.find_last_of('\\')) + "\\launch_helper.exe";
}

}  // namespace

TEST(CheckSHA256, HashesTheFileWithTheSystemDigest) {
  InstallFolder folder;
  writeFile(folder.dir / kStaged, "abc");
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_FALSE(checkSHA256(kStaged, digest));
  EXPECT_FALSE(checkSHA256(kStaged, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
  MaybeError mismatch = checkSHA256(kStaged, "00");
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->text, "хеш не совпал. Ожидали: 00, получили: " + digest);
  MaybeError missing = checkSHA256("updates_temp\\gone.exe", digest);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->text, "open updates_temp\\gone.exe: " + systemMessage(ERROR_FILE_NOT_FOUND));
}

// The states of the target that every platform has, and the failures that
// keep the old program: replacement_test.cpp.

TEST(ReplaceBinary, RunningProgramIsReportedAndKept) {
  InstallFolder folder;
  testing_support::installStandIn(folder.dir / "Quorla.exe");
  const std::string old = readFile(folder.dir / "Quorla.exe");
  Child running(folder.dir / "Quorla.exe", "Quorla.exe --wait", folder.dir.path());
  ASSERT_TRUE(running.started());
  ASSERT_TRUE(testing_support::waitForStartRecord(folder.dir.path()).written);

  MaybeError error = replaceBinary(kStaged, kTarget);
  ASSERT_TRUE(error) << "a running program was replaced";
  EXPECT_NE(error->text.find(kTarget + ": "), std::string::npos) << error->text;
  EXPECT_EQ(readFile(folder.dir / "Quorla.exe"), old);
  EXPECT_TRUE(exists(folder.dir / kStaged));
}

namespace {

// A scanner's or an indexer's short hold on the new program, put on the
// move's own path: the first `failures` tries of the move fail with `code`.
// Notes when each try came.
class HeldForAMoment {
 public:
  HeldForAMoment(int failures, DWORD code) {
    sys::win32::setMoveFault([this, failures, code]() -> unsigned long {
      tries_.push_back(std::chrono::steady_clock::now());
      return static_cast<int>(tries_.size()) <= failures ? code : 0;
    });
  }
  ~HeldForAMoment() { sys::win32::setMoveFault(nullptr); }
  HeldForAMoment(const HeldForAMoment&) = delete;
  HeldForAMoment& operator=(const HeldForAMoment&) = delete;

  int tries() const { return static_cast<int>(tries_.size()); }
  std::chrono::milliseconds firstToLast() const {
    if (tries_.empty()) return {};
    return std::chrono::duration_cast<std::chrono::milliseconds>(tries_.back() - tries_.front());
  }

 private:
  std::vector<std::chrono::steady_clock::time_point> tries_;
};

}  // namespace

TEST(ReplaceBinary, AShortHoldOnTheNewProgramIsWaitedOut) {
  struct Case {
    const char* what;
    int failures;
    DWORD code;
  } cases[] = {
      {"no hold", 0, 0},
      {"a sharing violation", 3, ERROR_SHARING_VIOLATION},
      {"a lock violation", 5, ERROR_LOCK_VIOLATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallFolder folder;
    writeFile(folder.dir / "Quorla.exe", "MZ old");
    HeldForAMoment hold(c.failures, c.code);
    MaybeError error = replaceBinary(kStaged, kTarget);
    ASSERT_FALSE(error) << error->text;
    EXPECT_EQ(readFile(folder.dir / "Quorla.exe"), folder.staged());
    EXPECT_FALSE(exists(folder.dir / "Quorla.exe.new"));
    EXPECT_EQ(hold.tries(), c.failures + 1);
  }
}

// The system's own refusal: on the first try the test opens the new program
// as a scanner does (reading, sharing reading and writing but not deletion)
// and lets go of it a moment later.
TEST(ReplaceBinary, AScannerReadingTheNewProgramIsWaitedFor) {
  InstallFolder folder;
  writeFile(folder.dir / "Quorla.exe", "MZ old");
  HANDLE scanner = INVALID_HANDLE_VALUE;
  std::thread release;
  int tries = 0;
  sys::win32::setMoveFault([&]() -> unsigned long {
    if (++tries == 1) {
      scanner = CreateFileW(wide(folder.dir / "Quorla.exe.new").c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      release = std::thread([&scanner] {
        Sleep(150);
        CloseHandle(scanner);
      });
    }
    return 0;
  });
  MaybeError error = replaceBinary(kStaged, kTarget);
  sys::win32::setMoveFault(nullptr);
  if (release.joinable()) release.join();
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  ASSERT_FALSE(error) << error->text;
  EXPECT_EQ(readFile(folder.dir / "Quorla.exe"), folder.staged());
  EXPECT_FALSE(exists(folder.dir / "Quorla.exe.new"));
  EXPECT_GT(tries, 1) << "the system did not refuse the move while the file was held";
}

TEST(ReplaceBinary, AHoldThatLastsIsReportedAfterAboutTwoSecondsARefusalAtOnce) {
  struct Case {
    const char* what;
    DWORD code;
    bool waits;
  } cases[] = {
      {"a hold that lasts", ERROR_SHARING_VIOLATION, true},
      {"an access refusal (the old program running, no rights)", ERROR_ACCESS_DENIED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallFolder folder;
    writeFile(folder.dir / "Quorla.exe", "MZ old");
    HeldForAMoment hold(1000000, c.code);
    MaybeError error = replaceBinary(kStaged, kTarget);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text, "open " + kTarget + ": " + systemMessage(c.code));
    EXPECT_EQ(readFile(folder.dir / "Quorla.exe"), "MZ old");
    EXPECT_FALSE(exists(folder.dir / "Quorla.exe.new"));
    EXPECT_TRUE(exists(folder.dir / kStaged));
    if (c.waits) {
      EXPECT_GT(hold.tries(), 2);
      EXPECT_LT(hold.tries(), 16) << "the pauses grow";
      // A lower bound only: a busy machine stretches the pauses.
      EXPECT_GE(hold.firstToLast().count(), 1900);
    } else {
      EXPECT_EQ(hold.tries(), 1);
    }
  }
}

// launchApp ends the process, so a helper program calls it: from a second
// thread while the first one is busy, as the worker does beside the UI thread.
TEST(LaunchApp, StartsTheProgramAndEndsWithStatusZero) {
  struct Case {
    const char* name;
    bool withProgram;
  } cases[] = {{"the program is there", true}, {"the program is missing", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.withProgram) {
      testing_support::installStandIn(dir / "Quorla.exe");
    }
    Child helper(helperPath(), "launch_helper.exe launch", dir.path());
    ASSERT_TRUE(helper.started()) << helperPath();
    EXPECT_EQ(helper.wait(60), 0);
    if (c.withProgram) {
      const testing_support::StartRecord record = testing_support::waitForStartRecord(dir.path());
      ASSERT_TRUE(record.written);
      EXPECT_EQ(record.commandLine, "./Quorla.exe");
    }
  }
}

TEST(ExitProcess, EndsEveryThreadWithTheStatus) {
  for (int status : {0, 1, 7}) {
    SCOPED_TRACE(status);
    TempDir dir;
    Child helper(helperPath(), "launch_helper.exe exit " + std::to_string(status), dir.path());
    ASSERT_TRUE(helper.started());
    EXPECT_EQ(helper.wait(60), status);
    // The helper's destructors and atexit handlers would have written this.
    EXPECT_FALSE(exists(dir / "cleanup-ran.txt"));
  }
}
