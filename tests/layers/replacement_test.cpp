// Putting the staged program in place of "./Quorla.exe", on real files, the
// same on every platform: whatever stood there (nothing, an old program, a
// read-only one, an empty folder, the leftover of a killed run), the new
// program is there after it, a writable file; where the replacement cannot be
// made, the old program is there still. What only one platform has (a
// symbolic link and the file mode; a running program, a virus scanner's hold)
// is tested in installer_test.cpp and windows/installer_win32_test.cpp.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "support/files.h"
#include "support/program_bytes.h"
#include "support/platform.h"
#include "system/system.h"
#include "updater/installer.h"

namespace {

using namespace testing_support;

const std::string kTarget = "./Quorla.exe";
// Windows error codes (winerror.h) by number: this file is built everywhere.
constexpr long kWinFileNotFound = 2;
constexpr long kWinAccessDenied = 5;

// The application's folder with its staging folder: the test runs inside it,
// as the updater does, so that paths and messages have their real form.
class Replacement : public ::testing::Test {
 protected:
  void SetUp() override { makeFolder(dir_ / "updates_temp"); }

  TempDir dir_;
  WorkingDirectory inFolder_{dir_.path()};
  const std::string staged_ = sys::joinPath("updates_temp", "Quorla.exe");
};

struct StateCase {
  const char* name;
  std::function<void()> prepare;  // what stands at the target
};

TEST_F(Replacement, PutsTheStagedProgramInPlaceOfWhateverStoodThere) {
  const StateCase cases[] = {
      {"no program yet", [] {}},
      {"an old program", [] { writeFile(kTarget, programBytes('o'), 0755); }},
      {"a read-only old program", [] { writeFile(kTarget, programBytes('o'), 0444); }},
      {"an empty folder of that name", [] { makeFolder(kTarget); }},
      {"a read-only leftover of a killed run",
       [] {
         writeFile(kTarget, programBytes('o'), 0755);
         writeFile(kTarget + ".new", std::string(300000, 'L'), 0444);
       }},
  };
  const std::string program = programBytes('n');
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    sys::removeAll(kTarget);
    writeFile(staged_, program, 0644);
    c.prepare();

    const MaybeError error = replaceBinary(staged_, kTarget);
    if (error) {
      ADD_FAILURE() << error->text;
      continue;
    }
    EXPECT_TRUE(holds(kTarget, program));
    EXPECT_FALSE(isDirectory(kTarget));
    EXPECT_FALSE(isReadOnly(kTarget));
    EXPECT_FALSE(exists(kTarget + ".new"));
    EXPECT_TRUE(holds(staged_, program));  // the staging folder is the restart's to remove
  }
}

struct FailureCase {
  const char* name;
  std::function<void(const std::string& staged)> prepare;  // with an old program at the target
  // The error: "OP PATH: REASON", PATH the staged program's or the target's.
  PerPlatform<const char*> op;
  bool aboutTheTarget;
  Reason reason;
};

// Linux opens a folder and fails to read it, or to move a file over it;
// Windows refuses to open it, or to move a file over it.
const Reason kFolderInTheWay{EISDIR, "Is a directory", kWinAccessDenied};

TEST_F(Replacement, FailuresLeaveTheOldProgram) {
  const FailureCase cases[] = {
      {"the staged program has vanished", [](const std::string& staged) { sys::removeAll(staged); },
       {"open", "open"}, false, {ENOENT, "No such file or directory", kWinFileNotFound}},
      {"a folder stands where the staged program should be",
       [](const std::string& staged) {
         sys::removeAll(staged);
         makeFolder(staged);
       },
       {"read", "open"}, false, kFolderInTheWay},
      {"a folder with content stands at the target",
       [](const std::string&) {
         sys::removeAll(kTarget);
         makeFolder(kTarget);
         makeFolder(sys::joinPath(kTarget, "plugins"));
         writeFile(sys::joinPath(kTarget, "plugins/a.dll"), "a");
       },
       {"open", "open"}, true, kFolderInTheWay},
  };
  const std::string old = programBytes('o');
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    sys::removeAll(kTarget);
    sys::removeAll(staged_);
    writeFile(kTarget, old, 0755);
    writeFile(staged_, programBytes('n'), 0644);
    c.prepare(staged_);

    const MaybeError error = replaceBinary(staged_, kTarget);
    ASSERT_TRUE(error) << "the replacement went through";
    EXPECT_EQ(error->text, std::string(forThisPlatform(c.op)) + " " + (c.aboutTheTarget ? kTarget : staged_) + ": " +
                               textOf(c.reason));
    if (c.aboutTheTarget) {
      EXPECT_EQ(readFile(sys::joinPath(kTarget, "plugins/a.dll")), "a");
      EXPECT_TRUE(exists(staged_));
    } else {
      EXPECT_TRUE(holds(kTarget, old));
    }
    EXPECT_FALSE(exists(kTarget + ".new"));
  }
}

}  // namespace
