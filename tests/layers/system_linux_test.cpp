// What the system layer does on Linux alone: permission bits, mappings, links,
// signals.
// The contract shared with Windows is tested in system_test.cpp.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/files.h"
#include "support/stand_in.h"
#include "system/system.h"

namespace {

using namespace testing_support;

unsigned modeOf(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

unsigned currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The expected mode is the asked bits less the process umask: under umask 022, 0666 gives 0644
// while 0755 and 0600 stay as asked. Both create modes must honour the bits the same way.
TEST(Permissions, NewFilesAndFoldersGetTheBitsAsked) {
  TempDir dir;
  const unsigned mask = currentUmask();
  for (unsigned bits : {0666u, 0755u, 0600u}) {
    for (sys::OpenMode mode : {sys::OpenMode::CreateReadWrite, sys::OpenMode::CreateWriteOnly}) {
      const std::string path = dir / ("file" + std::to_string(bits) + (mode == sys::OpenMode::CreateReadWrite ? "rw" : "w"));
      sys::OpenResult opened = sys::openFile(path, mode, bits);
      ASSERT_FALSE(opened.error);
      EXPECT_EQ(modeOf(path), bits & ~mask) << std::oct << bits;
    }
  }
  // makeDirectories takes no mode, so a new parent and its child each get 0755 less the umask,
  // like the leaf.
  EXPECT_TRUE(sys::makeDirectories(dir / "a/b"));
  EXPECT_EQ(modeOf(dir / "a"), 0755u & ~mask);
  EXPECT_EQ(modeOf(dir / "a/b"), 0755u & ~mask);
}

// Whether this process has a mapping of `path`.
bool isMapped(const std::string& path) {
  // Each line of /proc/self/maps ends with the mapped file's path after whitespace. Matching a
  // leading space and a trailing newline keeps a longer path that merely ends with `path` from
  // counting.
  return readFile("/proc/self/maps").find(" " + path + "\n") != std::string::npos;
}

TEST(MappedFile, HoldsAMappingAndOneDescriptorUntilItsScopeEnds) {
  TempDir dir;
  writeFile(dir / "staged", std::string(300000, 'm'));
  // The count is taken before the scope, so the mapping must add exactly one descriptor while it
  // lives and give it back when its scope ends.
  const int before = openDescriptorCount();
  {
    const sys::MapResult mapped = sys::mapFile(dir / "staged");
    ASSERT_FALSE(mapped.error) << mapped.error->text;
    EXPECT_TRUE(isMapped(dir / "staged"));
    EXPECT_EQ(openDescriptorCount(), before + 1);
  }
  EXPECT_FALSE(isMapped(dir / "staged"));
  EXPECT_EQ(openDescriptorCount(), before);
}

// Three kinds of link stand in the tree: one to a folder, one level down, one to a file, and one
// dangling. removeAll must unlink each rather than follow it, so outside/keep.txt survives.
TEST(RemoveAll, RemovesLinksButNothingBehindThem) {
  TempDir dir;
  const std::string outside = dir / "outside";
  makeFolder(outside);
  writeFile(outside + "/keep.txt", "keep");

  const std::string tree = dir / "tree";
  ASSERT_TRUE(sys::makeDirectories(tree + "/a"));
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/a/link-to-folder").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (tree + "/link-to-file").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (tree + "/dangling").c_str()), 0);
  sys::removeAll(tree);
  EXPECT_FALSE(exists(tree));
  EXPECT_EQ(readFile(outside + "/keep.txt"), "keep");

  // A link given directly goes, its target stays.
  ASSERT_EQ(symlink(outside.c_str(), (dir / "link").c_str()), 0);
  sys::removeAll(dir / "link");
  EXPECT_FALSE(exists(dir / "link"));
  EXPECT_EQ(readFile(outside + "/keep.txt"), "keep");
}

TEST(StartProcess, RefusesWhatTheSystemWillNotRun) {
  TempDir dir;
  writeFile(dir / "script-without-interpreter", "#!/nonexistent/interpreter\n", 0755);
  installStandIn(dir / "not-executable");
  chmod((dir / "not-executable").c_str(), 0644);
  for (const char* name : {"script-without-interpreter", "not-executable"})
    EXPECT_FALSE(sys::startProcess(dir / name)) << name;
}

// EXPECT_EXIT runs the block in a child process, so the ignored SIGPIPE and the blocked signals
// never reach the test runner. Exit codes 10 and 12 tell which step failed there.
TEST(StartProcess, TheProgramStartsWithFreshSignalState) {
  TempDir dir;
  installStandIn(dir / "Quorla.exe");
  // In a child of this test: it changes its signal state for good.
  EXPECT_EXIT(
      {
        if (chdir(dir.path().c_str()) != 0) sys::exitProcess(10);
        // What the updater itself does: SIGPIPE ignored; a library may block
        // signals in the thread that starts the program.
        sys::exitOnTerminationRequest(0);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        sigaddset(&blocked, SIGTERM);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        sys::exitProcess(sys::startProcess("./Quorla.exe") ? 0 : 12);
      },
      testing::ExitedWithCode(0), "");

  StartRecord record = waitForStartRecord(dir.path());
  ASSERT_TRUE(record.written);
  EXPECT_EQ(record.entries["sigpipe"], "default");
  EXPECT_EQ(record.entries["blocked"], "0");
}

// Registered with atexit in the death tests: its text on stderr would show that the process ran
// normal exit clean-up.
void announceAtExit() { std::fputs("clean-up ran\n", stderr); }

// Each of the four signal and status pairs runs in its own child. Only the signal can cut the
// 20-second sleep short, and exitProcess(99) would fail the status check. With no "ran" on stderr,
// the atexit handler never ran.
TEST(ExitOnTerminationRequest, InterruptAndTerminateEndWithTheStatus) {
  for (int signal : {SIGINT, SIGTERM}) {
    for (int status : {0, 3}) {
      EXPECT_EXIT(
          {
            std::atexit(announceAtExit);
            sys::exitOnTerminationRequest(status);
            kill(getpid(), signal);
            sys::sleepMilliseconds(20000);
            sys::exitProcess(99);
          },
          testing::ExitedWithCode(status), testing::Not(testing::HasSubstr("ran")))
          << "signal " << signal;
    }
  }
}

// exitOnTerminationRequest leaves SIGPIPE ignored. Writing into a pipe whose read end is closed
// must then return -1 with EPIPE instead of killing the process. Exit 4 proves it; 11 means the
// write did not fail that way.
TEST(ExitOnTerminationRequest, ABrokenPipeIsAnErrorNotTheEnd) {
  EXPECT_EXIT(
      {
        sys::exitOnTerminationRequest(0);
        int ends[2];
        if (pipe(ends) != 0) sys::exitProcess(10);
        close(ends[0]);
        const bool broken = write(ends[1], "x", 1) < 0 && errno == EPIPE;
        sys::exitProcess(broken ? 4 : 11);
      },
      testing::ExitedWithCode(4), "");
}

}  // namespace
