// The POSIX system layer on real files, folders and child processes.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "system/system.h"

namespace {

using testing_support::openDescriptorCount;
using testing_support::TempDir;
using testing_support::exists;
using testing_support::isDirectory;
using testing_support::readFile;
using testing_support::writeFile;

// lstat reports a link's own mode, not its target's. Masking with 07777 keeps the permission,
// setuid, setgid and sticky bits and drops the file type. A missing path gives 0.
unsigned modeOf(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// umask can only be read by setting it, so it is set to 0 and then put back at once.
unsigned currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// High nibble first: byte 0xab becomes "ab", so a 32-byte digest gives 64 lowercase hex
// characters.
std::string hex(const std::array<std::uint8_t, 32>& digest) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : digest) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// --- Error texts ------------------------------------------------------------

TEST(ErrorText, ReasonIsTheSystemMessage) {
  // fileErrorText keeps the path exactly as given, "./" and space included, in the form
  // "<operation> <path>: <reason>".
  EXPECT_EQ(sys::reason(ENOENT), "No such file or directory");
  EXPECT_EQ(sys::reason(EACCES), "Permission denied");
  EXPECT_EQ(sys::reason(EFBIG), "File too large");
  EXPECT_EQ(sys::fileErrorText("open", "./dir/x y", ENOENT),
            "open ./dir/x y: No such file or directory");
}

// --- Files ------------------------------------------------------------------

TEST(File, OpenFailuresNameOperationPathAndReason) {
  TempDir dir;
  struct Case {
    std::string path;
    sys::OpenMode mode;
    std::string reason;
  };
  // A missing file, a missing parent folder under both create modes, and a folder opened for
  // creation under both modes.
  const Case cases[] = {
      {dir / "missing", sys::OpenMode::Read, "No such file or directory"},
      {dir / "no-folder/file", sys::OpenMode::CreateReadWrite, "No such file or directory"},
      {dir / "no-folder/file", sys::OpenMode::CreateWriteOnly, "No such file or directory"},
      {dir.path(), sys::OpenMode::CreateWriteOnly, "Is a directory"},
      {dir.path(), sys::OpenMode::CreateReadWrite, "Is a directory"},
  };
  for (const Case& c : cases) {
    sys::OpenResult opened = sys::openFile(c.path, c.mode);
    ASSERT_TRUE(opened.error) << c.path;
    EXPECT_EQ(opened.error->text, "open " + c.path + ": " + c.reason);
    // A failed open must leave the file closed.
    EXPECT_FALSE(opened.file.isOpen());
  }
}

TEST(File, CreateModesTruncateOldContentAndApplyPermissions) {
  TempDir dir;
  const std::string path = dir / "file";
  // The old content is longer than "new", so reading back exactly "new" proves truncation rather
  // than an overwrite of the first three bytes.
  for (sys::OpenMode mode : {sys::OpenMode::CreateReadWrite, sys::OpenMode::CreateWriteOnly}) {
    writeFile(path, "a much longer old content that must vanish");
    sys::OpenResult opened = sys::openFile(path, mode);
    ASSERT_FALSE(opened.error);
    // write, sync and close return an error only on failure, so ASSERT_FALSE demands success.
    ASSERT_FALSE(opened.file.write("new", 3));
    ASSERT_FALSE(opened.file.sync());
    ASSERT_FALSE(opened.file.close());
    EXPECT_EQ(readFile(path), "new");
  }

  const unsigned mask = currentUmask();
  // The requested mode is filtered by the umask: with umask 022, 0666 becomes 0644, while 0755 and
  // 0600 stay as they are.
  for (unsigned bits : {0666u, 0755u, 0600u}) {
    const std::string fresh = dir / ("fresh" + std::to_string(bits));
    sys::OpenResult opened = sys::openFile(fresh, sys::OpenMode::CreateWriteOnly, bits);
    ASSERT_FALSE(opened.error);
    EXPECT_EQ(modeOf(fresh), bits & ~mask) << std::oct << bits;
  }
}

TEST(File, WriteAndReadFailuresNameThePath) {
  // /dev/full opens normally, but every write to it fails with ENOSPC.
  sys::OpenResult full = sys::openFile("/dev/full", sys::OpenMode::CreateWriteOnly);
  ASSERT_FALSE(full.error);
  MaybeError written = full.file.write("x", 1);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->text, "write /dev/full: No space left on device");

  // A folder opens for reading but cannot be read.
  TempDir dir;
  // On Linux a folder opens read-only, and read then fails with EISDIR.
  sys::OpenResult folder = sys::openFile(dir.path(), sys::OpenMode::Read);
  ASSERT_FALSE(folder.error);
  char buffer[16];
  sys::ReadResult got = folder.file.read(buffer, sizeof buffer);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->text, "read " + dir.path() + ": Is a directory");
}

TEST(File, DescriptorIsReleasedByScopeMoveAndClose) {
  TempDir dir;
  writeFile(dir / "a", "a");
  writeFile(dir / "b", "b");
  // The counts below are relative to whatever the test runner already holds open.
  const int before = openDescriptorCount();
  {
    sys::OpenResult a = sys::openFile(dir / "a", sys::OpenMode::Read);
    sys::OpenResult b = sys::openFile(dir / "b", sys::OpenMode::Read);
    ASSERT_FALSE(a.error);
    ASSERT_FALSE(b.error);
    a.file = std::move(b.file);  // a's own descriptor must go here
    // Two descriptors were opened and the move assignment closed one of them, hence before + 1.
    EXPECT_EQ(openDescriptorCount(), before + 1);
    EXPECT_FALSE(b.file.isOpen());
    EXPECT_EQ(a.file.path(), dir / "b");
    char c = 0;
    // The moved file reads from b, so the descriptor and the path moved together.
    EXPECT_EQ(a.file.read(&c, 1).count, 1u);
    EXPECT_EQ(c, 'b');
  }
  // Leaving the scope closes the remaining descriptor.
  EXPECT_EQ(openDescriptorCount(), before);

  sys::OpenResult c = sys::openFile(dir / "a", sys::OpenMode::Read);
  EXPECT_FALSE(c.file.close());
  EXPECT_FALSE(c.file.isOpen());
  EXPECT_FALSE(c.file.close());  // a second close is harmless
  // close released the descriptor, and the second close did not affect the count.
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST(ReadWholeFile, ReadsEveryByte) {
  TempDir dir;
  std::string big;
  // 131 is odd, so (i*131)%256 runs through all 256 byte values in every 256 bytes. The length
  // 200003 is odd, so it is no multiple of any power-of-two buffer size and the last read is
  // partial.
  for (int i = 0; i < 200003; ++i) big += static_cast<char>((i * 131) % 256);
  // The explicit length 4 is needed because the literal starts with a NUL byte.
  const std::string cases[] = {"", std::string("\0\r\n\xff", 4), big};
  for (const std::string& content : cases) {
    writeFile(dir / "f", content);
    sys::ReadAllResult read = sys::readWholeFile(dir / "f");
    EXPECT_FALSE(read.error);
    EXPECT_EQ(read.content, content);
  }
}

TEST(ReadWholeFile, FailuresNameTheOperation) {
  TempDir dir;
  sys::ReadAllResult missing = sys::readWholeFile(dir / "missing");
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->text, "open " + (dir / "missing") + ": No such file or directory");

  // The folder opens but cannot be read, so the error names read rather than open.
  sys::ReadAllResult folder = sys::readWholeFile(dir.path());
  ASSERT_TRUE(folder.error);
  EXPECT_EQ(folder.error->text, "read " + dir.path() + ": Is a directory");
}

// --- Folders ----------------------------------------------------------------

TEST(MakeDirectories, MakesEveryMissingParent) {
  TempDir dir;
  EXPECT_TRUE(sys::makeDirectories(dir / "a/b/c"));
  EXPECT_TRUE(isDirectory(dir / "a/b/c"));
  EXPECT_TRUE(sys::makeDirectories(dir / "a/b/c"));  // already there
  // Doubled slashes, "." and a trailing slash are accepted and create a/d/e.
  EXPECT_TRUE(sys::makeDirectories(dir / "a//d/./e/"));
  EXPECT_TRUE(isDirectory(dir / "a/d/e"));
  // New folders get 0755 less the umask.
  EXPECT_EQ(modeOf(dir / "a/b"), 0755u & ~currentUmask());

  writeFile(dir / "file", "x");
  // A file in the way fails the call both as the target itself and as a parent, and the file is
  // left intact.
  EXPECT_FALSE(sys::makeDirectories(dir / "file"));
  EXPECT_FALSE(sys::makeDirectories(dir / "file/sub"));
  EXPECT_EQ(readFile(dir / "file"), "x");
}

TEST(RemoveAll, RemovesTheTreeButNothingBehindLinks) {
  TempDir dir;
  const std::string outside = dir / "outside";
  ASSERT_TRUE(sys::makeDirectories(outside));
  writeFile(outside + "/keep.txt", "keep");

  const std::string tree = dir / "tree";
  ASSERT_TRUE(sys::makeDirectories(tree + "/a/b/c"));
  writeFile(tree + "/top.txt", "1");
  writeFile(tree + "/a/b/c/deep.txt", "2");
  // The 0444 file is removed anyway, since removal depends on the folder's permissions, not the
  // file's.
  writeFile(tree + "/a/read-only.txt", "3", 0444);
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/a/link-to-folder").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (tree + "/link-to-file").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (tree + "/dangling").c_str()), 0);

  // Links inside the tree are removed as links, not followed: the folder outside and keep.txt
  // survive.
  sys::removeAll(tree);
  EXPECT_FALSE(exists(tree));
  EXPECT_EQ(readFile(outside + "/keep.txt"), "keep");

  // A link given directly goes, its target stays.
  ASSERT_EQ(symlink(outside.c_str(), (dir / "link").c_str()), 0);
  sys::removeAll(dir / "link");
  EXPECT_FALSE(exists(dir / "link"));
  EXPECT_EQ(readFile(outside + "/keep.txt"), "keep");

  writeFile(dir / "single", "x");
  sys::removeAll(dir / "single");
  EXPECT_FALSE(exists(dir / "single"));
  sys::removeAll(dir / "missing");  // nothing to do, nothing breaks
}

TEST(RemoveFile, RemovesFilesOnly) {
  TempDir dir;
  writeFile(dir / "f", "x");
  ASSERT_TRUE(sys::makeDirectories(dir / "d"));
  // removeFile returns nothing; the folder and the missing path are quietly left alone.
  sys::removeFile(dir / "f");
  sys::removeFile(dir / "d");
  sys::removeFile(dir / "missing");
  EXPECT_FALSE(exists(dir / "f"));
  EXPECT_TRUE(isDirectory(dir / "d"));
}

// --- Replacement by rename --------------------------------------------------

TEST(ReplaceFile, TakesThePlaceOfFilesAndEmptyFolders) {
  struct Case {
    const char* name;
    // The cases are captureless lambdas, so each converts to a plain function pointer.
    void (*prepare)(const std::string& to);
  };
  const Case cases[] = {
      {"nothing there", [](const std::string&) {}},
      {"a file", [](const std::string& to) { writeFile(to, "old", 0755); }},
      {"a read-only file", [](const std::string& to) { writeFile(to, "old", 0444); }},
      {"an empty folder", [](const std::string& to) { sys::makeDirectories(to); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string from = dir / "from";
    const std::string to = dir / "to";
    writeFile(from, "new content", 0755);
    c.prepare(to);
    EXPECT_FALSE(sys::replaceFile(from, to));
    EXPECT_FALSE(exists(from));
    EXPECT_FALSE(isDirectory(to));
    EXPECT_EQ(readFile(to), "new content");
    // The result carries the source's mode 0755 even where the old target was 0444, so the source
    // file takes the old file's place instead of being written into it.
    EXPECT_EQ(modeOf(to), 0755u);
  }
}

TEST(ReplaceFile, FailureNamesTheTargetAndChangesNothing) {
  TempDir dir;
  const std::string from = dir / "from";
  const std::string to = dir / "to";
  writeFile(from, "new", 0755);
  // A folder with something inside it cannot be taken over.
  ASSERT_TRUE(sys::makeDirectories(to));
  writeFile(to + "/inside", "inside");

  MaybeError error = sys::replaceFile(from, to);
  ASSERT_TRUE(error);
  // The error names the target, not the source, and both sides stay as they were.
  EXPECT_EQ(error->text, "replace " + to + ": Is a directory");
  EXPECT_EQ(readFile(to + "/inside"), "inside");
  EXPECT_EQ(readFile(from), "new");

  error = sys::replaceFile(dir / "missing", dir / "other");
  ASSERT_TRUE(error);
  // Even with the source missing, the message names the target path.
  EXPECT_EQ(error->text, "replace " + (dir / "other") + ": No such file or directory");
}

// --- Paths ------------------------------------------------------------------

TEST(JoinPath, JoinsAndCleans) {
  struct Case {
    const char* folder;
    const char* name;
    const char* joined;
  };
  // "./" and empty parts are dropped, and ".." cancels the part before it ("a/b/../c" gives
  // "a/c"). A ".." above a relative start is kept ("a/../.." gives ".."), but one above the root
  // vanishes ("/.." gives "/"). Parts that all cancel give ".", and two empty strings give "".
  const Case cases[] = {
      {"./updates_temp", "Quorla.exe", "updates_temp/Quorla.exe"},
      {"./updates_temp", "Quorla.exe.sha256", "updates_temp/Quorla.exe.sha256"},
      {"updates_temp/", "Quorla.exe", "updates_temp/Quorla.exe"},
      {"a//b/./c/", "./d", "a/b/c/d"},
      {"a/b/../c", "d", "a/c/d"},
      {"a/../..", "b", "../b"},
      {"..", "x", "../x"},
      {"/", "x", "/x"},
      {"/..", "x", "/x"},
      {"/tmp/q/", "../x", "/tmp/x"},
      {".", ".", "."},
      {"a", "..", "."},
      {"", "x", "x"},
      {"x", "", "x"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // Quotes both inputs so that a failure shows empty strings and dots plainly.
    EXPECT_EQ(sys::joinPath(c.folder, c.name), c.joined)
        << '"' << c.folder << "\" + \"" << c.name << '"';
  }
}

// --- Processes --------------------------------------------------------------

// What the fake program wrote about its own start, one "key=value" per line.
std::map<std::string, std::string> waitForStartRecord(const std::string& folder) {
  const std::string path = folder + "/started.txt";
  // Only a guard against a hang: the record normally appears at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 10 milliseconds, for 20 seconds at most.
  while (!exists(path) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::map<std::string, std::string> record;
  std::istringstream lines(readFile(path));
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    // Split at the first '=', so values may contain '='. Lines without one are skipped, and a
    // repeated key keeps its last value.
    if (eq != std::string::npos) record[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return record;
}

std::string realPath(const std::string& path) {
  // canonical resolves symbolic links and "..", so a temporary folder reached through a link still
  // compares equal to the recorded folder; it throws if the path is missing.
  return std::filesystem::canonical(path).string();
}

void installFakeApp(const std::string& path) {
  // copy_file with default options throws if the destination exists, so each name can be installed
  // only once per folder; chmod then makes the copy executable.
  std::filesystem::copy_file(QUORLA_FAKE_APP, path);
  chmod(path.c_str(), 0755);
}

TEST(StartProcess, ChildGetsItsPathOurFolderNullStreamsAndNothingElse) {
  TempDir dir;
  installFakeApp(dir / "Quorla.exe");
  // The start happens in a child of this test, so that it can change its
  // folder and leave a stray descriptor open without harm to the others.
  EXPECT_EXIT(
      {
        if (chdir(dir.path().c_str()) != 0) sys::exitProcess(10);
        // Inheritable on purpose (no close-on-exec), also above the usual range.
        const int stray = open("/dev/null", O_RDONLY);
        if (stray < 0 || dup2(stray, 200) < 0) sys::exitProcess(11);
        sys::exitProcess(sys::startProcess("./Quorla.exe") ? 0 : 12);
      },
      testing::ExitedWithCode(0), "");

  // The fake program writes started.txt into its working folder, which is dir here.
  std::map<std::string, std::string> record = waitForStartRecord(dir.path());
  EXPECT_EQ(record["argc"], "1");
  EXPECT_EQ(record["argv[0]"], "./Quorla.exe");
  EXPECT_EQ(record["cwd"], realPath(dir.path()));
  EXPECT_EQ(record["fd0"], "/dev/null r");
  EXPECT_EQ(record["fd1"], "/dev/null w");
  EXPECT_EQ(record["fd2"], "/dev/null w");
  // Only 0, 1 and 2 reach the program: the descriptor duplicated to 200, and the one it came from,
  // were not inherited.
  EXPECT_EQ(record["fds"], "0,1,2");
}

TEST(StartProcess, ChildGetsOurEnvironmentAndFreshSignalState) {
  TempDir dir;
  installFakeApp(dir / "Quorla.exe");
  // Inside the death test, exit codes 10 and 12 tell which step failed; 0 means startProcess
  // returned true.
  EXPECT_EXIT(
      {
        if (chdir(dir.path().c_str()) != 0) sys::exitProcess(10);
        setenv("QUORLA_TEST_MARK", "from the updater", 1);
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

  std::map<std::string, std::string> record = waitForStartRecord(dir.path());
  // The variable set in the starter arrives unchanged, while SIGPIPE is back at its default and no
  // signal stays blocked.
  EXPECT_EQ(record["mark"], "from the updater");
  EXPECT_EQ(record["sigpipe"], "default");
  EXPECT_EQ(record["blocked"], "0");
}

TEST(StartProcess, RefusesWhatIsNotAProgramAtThatPath) {
  TempDir dir;
  writeFile(dir / "text", "just some text\n", 0755);
  writeFile(dir / "script-without-interpreter", "#!/nonexistent/interpreter\n", 0755);
  installFakeApp(dir / "not-executable");
  chmod((dir / "not-executable").c_str(), 0644);
  ASSERT_TRUE(sys::makeDirectories(dir / "folder"));

  // Each must fail: a text file with neither a "#!" line nor a program format, an interpreter that
  // does not exist, a file without the execute bit, a folder, and nothing at all.
  for (const std::string name :
       {"missing", "text", "script-without-interpreter", "not-executable", "folder"}) {
    EXPECT_FALSE(sys::startProcess(dir / name)) << name;
  }
  EXPECT_FALSE(sys::startProcess(""));
}

TEST(StartProcess, SearchesNoPath) {
  TempDir dir;
  ASSERT_TRUE(sys::makeDirectories(dir / "bin"));
  ASSERT_TRUE(sys::makeDirectories(dir / "work"));
  installFakeApp(dir / "bin/quorla-fake");
  // The death test exits 0 only when startProcess fails: a bare name must not be looked up in
  // PATH, even though PATH leads straight to the program.
  EXPECT_EXIT(
      {
        if (chdir((dir / "work").c_str()) != 0) sys::exitProcess(10);
        setenv("PATH", (dir / "bin").c_str(), 1);
        sys::exitProcess(sys::startProcess("quorla-fake") ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
  // The fake program never ran in the work folder.
  EXPECT_FALSE(exists(dir / "work/started.txt"));
}

// --- Ending the process -----------------------------------------------------

void announceAtExit() { std::fputs("clean-up ran\n", stderr); }

// Both markers contain "ran", so one matcher catches either kind of clean-up.
struct AnnouncesDestruction {
  ~AnnouncesDestruction() { std::fputs("destructor ran\n", stderr); }
};

// Status 7 with neither marker on stderr shows that exitProcess runs no atexit handlers and no
// static destructors.
TEST(ExitProcess, EndsAtOnceWithTheStatusAndNoCleanUp) {
  EXPECT_EXIT(
      {
        static AnnouncesDestruction staticObject;
        (void)staticObject;
        std::atexit(announceAtExit);
        std::fputs("unflushed", stdout);
        sys::exitProcess(7);
      },
      testing::ExitedWithCode(7), testing::Not(testing::HasSubstr("ran")));

  // From another thread, while the main thread waits for it.
  EXPECT_EXIT(
      {
        std::atexit(announceAtExit);
        std::thread([] { sys::exitProcess(5); }).join();
        sys::exitProcess(99);
      },
      testing::ExitedWithCode(5), testing::Not(testing::HasSubstr("ran")));
}

// Two signals times two statuses gives four runs. Reaching status 99 would mean that the signal
// did not end the process during the 20-second sleep, and the absence of "ran" shows the handler
// skipped clean-up.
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

// Writing to a pipe whose reader is closed raises SIGPIPE. Status 4 shows that the signal is
// ignored, so write returns -1 with EPIPE instead of the process dying.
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

// --- Characters, settings, digest -------------------------------------------

TEST(ToUpperSimple, MapsOneCodePointToItsSimpleUpperCase) {
  struct Case {
    char32_t from;
    char32_t to;
  };
  // Letters beyond Latin-1 and ASCII (ÿ to Ÿ, final sigma to Σ, dotless ı to I) are covered. ǆ
  // maps to Ǆ, not to the titlecase ǅ, and ß stays because its uppercase is two letters. The list
  // also covers a pair above U+FFFF, an emoji without a case, and values beyond Unicode, which all
  // come back unchanged.
  const Case cases[] = {
      {U'a', U'A'},          {U'z', U'Z'},          {U'A', U'A'},
      {U'1', U'1'},          {U'.', U'.'},          {0x00E9, 0x00C9},  // é
      {0x00FF, 0x0178},      {0x0434, 0x0414},      {0x0451, 0x0401},  // ÿ, д, ё
      {0x03C2, 0x03A3},      {0x0131, U'I'},        {0x01C6, 0x01C4},  // ς, ı, ǆ
      {0x00DF, 0x00DF},      {0x10428, 0x10400},    {0x1F600, 0x1F600},  // ß has no simple one
      {0x110000, 0x110000},  {0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    // char32_t is cast so that failures print numbers, in hex, instead of characters.
    EXPECT_EQ(static_cast<unsigned long>(sys::toUpperSimple(c.from)),
              static_cast<unsigned long>(c.to))
        << std::hex << static_cast<unsigned long>(c.from);
  }
}

TEST(Environment, ReadsASettingOrGivesEmpty) {
  setenv("QUORLA_SYSTEM_TEST_SETTING", "https://127.0.0.1:8443", 1);
  EXPECT_EQ(sys::environment("QUORLA_SYSTEM_TEST_SETTING"), "https://127.0.0.1:8443");
  unsetenv("QUORLA_SYSTEM_TEST_SETTING");
  // An unset variable reads as an empty string, the same as one set to empty.
  EXPECT_EQ(sys::environment("QUORLA_SYSTEM_TEST_SETTING"), "");
}

TEST(Sha256, MatchesKnownDigestsWhateverTheChunks) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // 63 and 65 straddle a 64-byte block boundary from either side, and 1 feeds byte by byte; the
    // final piece is shorter whenever the chunk does not divide the input.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{63}, std::size_t{65}, std::size_t{32768}}) {
      // Byte-by-byte feeding is skipped for the million-byte input to keep the test fast.
      if (chunk == 1 && c.input.size() > 10000) continue;
      sys::Sha256 sha;
      // Empty input makes no update at all, so finish works on a fresh state.
      for (std::size_t at = 0; at < c.input.size(); at += chunk)
        sha.update(c.input.data() + at, std::min(chunk, c.input.size() - at));
      EXPECT_EQ(hex(sha.finish()), c.digest) << c.input.size() << " bytes in " << chunk;
    }
  }
}

}  // namespace
