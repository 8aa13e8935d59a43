// The system layer's contract on real files, folders and processes, the same
// on every platform: built and run on Linux and, cross-built, under Wine.
// Where the platforms differ, a table has a column for each (PerPlatform,
// Reason). What one platform alone does is tested in system_linux_test.cpp
// and windows/system_win32_test.cpp.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/environment.h"
#include "support/files.h"
#include "support/platform.h"
#include "support/stand_in.h"
#include "system/system.h"

namespace {

using namespace testing_support;

// Windows error codes (winerror.h) by number: this file is built everywhere.
constexpr long kWinFileNotFound = 2;
// The codes let missing folders be told apart: Windows reports a missing parent folder as 3 and a
// missing file as 2, while Linux gives ENOENT for both.
constexpr long kWinPathNotFound = 3;
constexpr long kWinAccessDenied = 5;
constexpr long kWinSharingViolation = 32;
constexpr long kWinDiskFull = 112;

// kNoSuchFile and kNoSuchFolder share their Linux column and differ only in the Windows code, so a
// test expecting one can fail on Windows alone.
const Reason kNoSuchFile{ENOENT, "No such file or directory", kWinFileNotFound};
const Reason kNoSuchFolder{ENOENT, "No such file or directory", kWinPathNotFound};
// A folder where a file is opened for writing or moved to.
const Reason kFolderInTheWay{EISDIR, "Is a directory", kWinAccessDenied};
// Reading through a handle opened for writing only, or the other way round.
const Reason kWrongAccess{EBADF, "Bad file descriptor", kWinAccessDenied};

// Each byte becomes two lowercase digits, high nibble first: 0xba gives "ba". The 32 bytes of a
// digest thus give the 64 characters of the expected strings.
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

TEST(ErrorText, IsTheOperationThePathAsGivenAndTheSystemsReason) {
  // codeOf picks this platform's code from each Reason, and textOf picks the text sys::reason must
  // give for it.
  const Reason reasons[] = {
      kNoSuchFile,
      {EACCES, "Permission denied", kWinAccessDenied},
      {ENOSPC, "No space left on device", kWinDiskFull},
      {EBUSY, "Device or resource busy", kWinSharingViolation},
  };
  for (const Reason& reason : reasons) {
    const std::string text = sys::reason(codeOf(reason));
    SCOPED_TRACE(text);
    EXPECT_EQ(text, textOf(reason));
    // The reason is embedded at the end of "OP PATH: REASON", so it must not be empty or keep a
    // trailing newline or carriage return, as system messages can.
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
  }
  // A code the system has no message for (on Windows a customer code, bit 29).
  EXPECT_EQ(sys::reason(0x20001234L),
            forThisPlatform(PerPlatform<std::string>{"Unknown error 536875572", "winapi error #536875572"}));
  // The path is repeated exactly as given: "./" and the space stay, with no cleaning or quoting.
  EXPECT_EQ(sys::fileErrorText("open", "./dir/x y", codeOf(kNoSuchFile)),
            "open ./dir/x y: " + textOf(kNoSuchFile));
}

// --- Files ------------------------------------------------------------------

TEST(OpenFile, FailuresNameTheOperationThePathAsGivenAndTheReason) {
  TempDir dir;
  // Relative paths resolve inside dir, so each error can echo a relative path unchanged.
  WorkingDirectory inside(dir.path());
  makeFolder(dir / "folder");
  struct Case {
    std::string path;
    sys::OpenMode mode;
    Reason reason;
  };
  // The cases hold paths with "./", without it, and a full path. Each failure text must begin
  // "open " followed by that exact path.
  const Case cases[] = {
      {"missing.txt", sys::OpenMode::Read, kNoSuchFile},
      {"./no-folder/file.txt", sys::OpenMode::CreateWriteOnly, kNoSuchFolder},
      {"no-folder/file.txt", sys::OpenMode::CreateReadWrite, kNoSuchFolder},
      {"./folder", sys::OpenMode::CreateWriteOnly, kFolderInTheWay},
      {"folder", sys::OpenMode::CreateReadWrite, kFolderInTheWay},
      {dir / "missing.txt", sys::OpenMode::Read, kNoSuchFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    sys::OpenResult opened = sys::openFile(c.path, c.mode);
    ASSERT_TRUE(opened.error);
    EXPECT_EQ(opened.error->text, "open " + c.path + ": " + textOf(c.reason));
    // A failed open leaves no open file behind in the result.
    EXPECT_FALSE(opened.file.isOpen());
  }
}

TEST(OpenFile, CreateModesCutOldContentAndWriteFromTheStart) {
  TempDir dir;
  const std::string path = dir / "file.bin";
  // The content holds an embedded NUL, so its length of 11 is given explicitly. The file already
  // holds 100000 bytes, so finding only these 11 afterwards shows each create mode truncated it
  // and wrote from offset 0.
  const std::string content("new\0content", 11);
  for (sys::OpenMode mode : {sys::OpenMode::CreateReadWrite, sys::OpenMode::CreateWriteOnly}) {
    writeFile(path, std::string(100000, 'x'));
    sys::OpenResult opened = sys::openFile(path, mode);
    ASSERT_FALSE(opened.error) << opened.error->text;
    // write, sync and close return a MaybeError, so false means success.
    EXPECT_FALSE(opened.file.write(content.data(), content.size()));
    EXPECT_FALSE(opened.file.sync());
    EXPECT_FALSE(opened.file.close());
    EXPECT_EQ(readFile(path), content);
  }
}

// Five bytes read through a 4-byte buffer come as 4, then 1, then 0. The second read overwrote
// only buffer[0], hence '5'. A count of 0 with no error marks the end.
TEST(File, ReadsInPiecesAndEndsWithZeroBytesWithoutError) {
  TempDir dir;
  writeFile(dir / "f", "12345");
  sys::OpenResult opened = sys::openFile(dir / "f", sys::OpenMode::Read);
  ASSERT_FALSE(opened.error);
  EXPECT_EQ(opened.file.size(), 5);
  char buffer[4];
  sys::ReadResult first = opened.file.read(buffer, sizeof buffer);
  sys::ReadResult second = opened.file.read(buffer, sizeof buffer);
  sys::ReadResult end = opened.file.read(buffer, sizeof buffer);
  EXPECT_EQ(first.count, 4u);
  EXPECT_EQ(second.count, 1u);
  EXPECT_EQ(buffer[0], '5');
  EXPECT_EQ(end.count, 0u);
  EXPECT_FALSE(end.error);
}

// Each handle fails the access it was not opened for: EBADF on Linux, access denied on Windows.
// The error names the operation and the path, and a failed read reports 0 bytes.
TEST(File, ReadAndWriteFailuresNameThePath) {
  TempDir dir;
  const std::string path = dir / "f";
  writeFile(path, "content");

  sys::OpenResult reader = sys::openFile(path, sys::OpenMode::Read);
  ASSERT_FALSE(reader.error);
  MaybeError written = reader.file.write("x", 1);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->text, "write " + path + ": " + textOf(kWrongAccess));

  sys::OpenResult writer = sys::openFile(dir / "g", sys::OpenMode::CreateWriteOnly);
  ASSERT_FALSE(writer.error);
  char buffer[16];
  sys::ReadResult got = writer.file.read(buffer, sizeof buffer);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.count, 0u);
  EXPECT_EQ(got.error->text, "read " + (dir / "g") + ": " + textOf(kWrongAccess));
}

// Move assignment must close a's own handle before taking b's. b is left closed, and the path
// moves with the handle, so a then reads 'b'.
TEST(File, IsClosedByItsScopeAMoveOverItAndClose) {
  TempDir dir;
  writeFile(dir / "a", "a");
  writeFile(dir / "b", "b");
  {
    sys::OpenResult a = sys::openFile(dir / "a", sys::OpenMode::Read);
    sys::OpenResult b = sys::openFile(dir / "b", sys::OpenMode::Read);
    ASSERT_FALSE(a.error);
    ASSERT_FALSE(b.error);
    EXPECT_TRUE(isHeldOpen(dir / "a"));
    a.file = std::move(b.file);  // a's own file must be closed here
    EXPECT_FALSE(isHeldOpen(dir / "a"));
    EXPECT_TRUE(isHeldOpen(dir / "b"));
    EXPECT_FALSE(b.file.isOpen());
    EXPECT_EQ(a.file.path(), dir / "b");
    char c = 0;
    EXPECT_EQ(a.file.read(&c, 1).count, 1u);
    EXPECT_EQ(c, 'b');
  }
  EXPECT_FALSE(isHeldOpen(dir / "b"));

  sys::OpenResult c = sys::openFile(dir / "a", sys::OpenMode::Read);
  ASSERT_FALSE(c.error);
  // close reports no error, and the handle is no longer open afterwards.
  EXPECT_FALSE(c.file.close());
  EXPECT_FALSE(c.file.isOpen());
  EXPECT_FALSE(isHeldOpen(dir / "a"));
  EXPECT_FALSE(c.file.close());  // a second close is harmless
}

TEST(ReadWholeFile, ReadsEveryByte) {
  TempDir dir;
  std::string big;
  // (i * 131) % 256 runs through every byte value. 300003 is odd, so the size is no multiple of
  // any power-of-two buffer, and the last read is partial.
  for (int i = 0; i < 300003; ++i) big += static_cast<char>((i * 131) % 256);
  // The empty file and the NUL, CR, LF and 0xff bytes show no text-mode translation and no stop at
  // a zero byte.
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
  EXPECT_EQ(missing.error->text, "open " + (dir / "missing") + ": " + textOf(kNoSuchFile));

  // Linux opens a folder and fails to read it; Windows refuses to open it.
  sys::ReadAllResult folder = sys::readWholeFile(dir.path());
  ASSERT_TRUE(folder.error);
  // Which step fails differs by platform, so the operation comes from a per-platform column while
  // the reason is the same.
  EXPECT_EQ(folder.error->text, forThisPlatform(PerPlatform<std::string>{"read ", "open "}) + dir.path() +
                                    ": " + textOf(kFolderInTheWay));
  // A failed read leaves the content empty instead of partial.
  EXPECT_EQ(folder.content, "");
}

// --- Mapped files -------------------------------------------------------------

TEST(MappedFile, HoldsTheWholeFileAsItIs) {
  TempDir dir;
  std::string pages;
  // 3 MiB plus 17 bytes spans many pages and ends part-way into the last one.
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) pages += static_cast<char>((i * 131) % 251);
  const std::string cases[] = {"", std::string("\0\r\n\xff", 4), pages};
  for (const std::string& content : cases) {
    SCOPED_TRACE(content.size());
    const std::string source = dir / "source";
    writeFile(source, content);
    {
      sys::MapResult mapped = sys::mapFile(source);
      ASSERT_FALSE(mapped.error) << mapped.error->text;
      EXPECT_EQ(mapped.content.size(), content.size());
      EXPECT_EQ(mapped.content.path(), source);

      // A move hands the mapping on and leaves nothing behind.
      const sys::MappedFile moved = std::move(mapped.content);
      // The moved-from object reports size 0, and the data survives intact in the new owner.
      EXPECT_EQ(mapped.content.size(), 0u);
      EXPECT_TRUE(std::string(moved.data(), moved.size()) == content);
    }
    // Unmapped with its scope: nothing holds the file, which can go.
    EXPECT_FALSE(isHeldOpen(source));
    // Once the scope has unmapped it, the file can be removed like any other.
    sys::removeFile(source);
    EXPECT_FALSE(exists(source));
  }
}

TEST(MappedFile, FailuresNameTheOperation) {
  TempDir dir;
  const sys::MapResult missing = sys::mapFile(dir / "missing");
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->text, "open " + (dir / "missing") + ": " + textOf(kNoSuchFile));

  // Linux opens a folder and fails to read it; Windows refuses to open it.
  const sys::MapResult folder = sys::mapFile(dir.path());
  ASSERT_TRUE(folder.error);
  EXPECT_EQ(folder.error->text, forThisPlatform(PerPlatform<std::string>{"read ", "open "}) + dir.path() +
                                    ": " + textOf(kFolderInTheWay));
}

// --- Folders ----------------------------------------------------------------

TEST(MakeDirectories, MakesEveryMissingParent) {
  TempDir dir;
  WorkingDirectory inside(dir.path());
  // makeDirectories returns true when the folder already exists. It ignores doubled slashes, "."
  // and a trailing slash, and it accepts a full path.
  EXPECT_TRUE(sys::makeDirectories("./updates_temp"));
  EXPECT_TRUE(isDirectory(dir / "updates_temp"));
  EXPECT_TRUE(sys::makeDirectories("./updates_temp"));  // already there
  EXPECT_TRUE(sys::makeDirectories("a/b/c"));
  EXPECT_TRUE(isDirectory(dir / "a/b/c"));
  EXPECT_TRUE(sys::makeDirectories("a//d/./e/"));
  EXPECT_TRUE(isDirectory(dir / "a/d/e"));
  EXPECT_TRUE(sys::makeDirectories(dir / "x"));  // a full path
  EXPECT_TRUE(isDirectory(dir / "x"));
}

TEST(MakeDirectories, AFileInTheWayFails) {
  TempDir dir;
  WorkingDirectory inside(dir.path());
  writeFile(dir / "updates_temp", "a file");
  // A file in the way fails both as the folder itself and as a parent, and the file is left
  // untouched. An empty path is refused too.
  EXPECT_FALSE(sys::makeDirectories("./updates_temp"));
  EXPECT_FALSE(sys::makeDirectories("updates_temp/inner"));
  EXPECT_EQ(readFile(dir / "updates_temp"), "a file");
  EXPECT_FALSE(sys::makeDirectories(""));
}

TEST(RemoveAll, RemovesATreeWithReadOnlyEntries) {
  TempDir dir;
  WorkingDirectory inside(dir.path());
  writeFile(dir / "outside", "stays");
  // A read-only file sits inside the tree, yet the whole tree must go while the sibling "outside"
  // stays.
  ASSERT_TRUE(sys::makeDirectories("updates_temp/inner/deeper"));
  writeFile(dir / "updates_temp/Quorla.exe", "exe");
  writeFile(dir / "updates_temp/inner/deeper/file", "f");
  writeFile(dir / "updates_temp/inner/locked", "l", 0444);

  sys::removeAll("./updates_temp");
  EXPECT_FALSE(exists(dir / "updates_temp"));
  EXPECT_EQ(readFile(dir / "outside"), "stays");

  // A path that does not exist is no error. A single read-only file is removed as well.
  sys::removeAll("./updates_temp");  // nothing there: nothing happens
  writeFile(dir / "single", "s", 0444);
  sys::removeAll("single");
  EXPECT_FALSE(exists(dir / "single"));
}

TEST(RemoveFile, RemovesFilesAlsoReadOnlyButNotFolders) {
  TempDir dir;
  writeFile(dir / "plain", "p");
  writeFile(dir / "read-only", "r", 0444);
  makeFolder(dir / "folder");
  // removeFile returns nothing: a folder is left as it is and a missing path is ignored, with only
  // the results on disk to check.
  sys::removeFile(dir / "plain");
  sys::removeFile(dir / "read-only");
  sys::removeFile(dir / "folder");
  sys::removeFile(dir / "missing");
  EXPECT_FALSE(exists(dir / "plain"));
  EXPECT_FALSE(exists(dir / "read-only"));
  EXPECT_TRUE(isDirectory(dir / "folder"));
}

// --- Replacing a file -------------------------------------------------------

TEST(ReplaceFile, TakesThePlaceOfWhatStandsAtTheTarget) {
  struct Case {
    const char* name;
    // A plain function pointer: the capture-free lambdas in the table convert to it.
    void (*prepare)(const std::string& target);
  };
  const Case cases[] = {
      {"nothing", [](const std::string&) {}},
      {"a file", [](const std::string& target) { writeFile(target, "old program"); }},
      {"a read-only file", [](const std::string& target) { writeFile(target, "old program", 0444); }},
      {"an empty folder", [](const std::string& target) { makeFolder(target); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder, so nothing one case leaves behind reaches the next.
    TempDir dir;
    WorkingDirectory inside(dir.path());
    writeFile(dir / "Quorla.exe.new", "new program", 0755);
    c.prepare(dir / "Quorla.exe");
    // An empty folder or a read-only file at the target is replaced too. Afterwards the source is
    // gone and the target is a writable file.
    MaybeError error = sys::replaceFile("./Quorla.exe.new", "./Quorla.exe");
    ASSERT_FALSE(error) << error->text;
    EXPECT_EQ(readFile(dir / "Quorla.exe"), "new program");
    EXPECT_FALSE(isDirectory(dir / "Quorla.exe"));
    EXPECT_FALSE(isReadOnly(dir / "Quorla.exe"));
    EXPECT_FALSE(exists(dir / "Quorla.exe.new"));
  }
}

TEST(ReplaceFile, FailureNamesTheTargetAndChangesNothing) {
  TempDir dir;
  WorkingDirectory inside(dir.path());
  writeFile(dir / "Quorla.exe.new", "new program");
  makeFolder(dir / "Quorla.exe");
  writeFile(dir / "Quorla.exe/inside", "kept");
  MaybeError error = sys::replaceFile("./Quorla.exe.new", "./Quorla.exe");
  ASSERT_TRUE(error);
  // A folder with content cannot be replaced. The error names the target, and both the folder's
  // content and the source stay.
  EXPECT_EQ(error->text, "open ./Quorla.exe: " + textOf(kFolderInTheWay));
  EXPECT_EQ(readFile(dir / "Quorla.exe/inside"), "kept");
  EXPECT_EQ(readFile(dir / "Quorla.exe.new"), "new program");

  writeFile(dir / "Other.exe", "old program");
  // The source is missing here, yet the error still names the target, "./Other.exe", with the
  // reason "No such file", and the old file stays.
  error = sys::replaceFile("./gone.new", "./Other.exe");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "open ./Other.exe: " + textOf(kNoSuchFile));
  EXPECT_EQ(readFile(dir / "Other.exe"), "old program");
}

// --- Paths ------------------------------------------------------------------

TEST(JoinPath, JoinsWithThePlatformsSeparatorAndCleans) {
  struct Case {
    const char* folder;
    const char* name;
    PerPlatform<const char*> joined;
  };
  // Linux column: "." and empty elements go, and ".." removes the element before it. A ".."
  // climbing above a relative start is kept ("a/../.." plus "b" gives "../b"), and one above the
  // root is dropped ("/.." plus "x" gives "/x"). Windows column: a volume root "C:\" or a UNC
  // share "\\server\share" cannot be climbed above. On Linux "//server/share" plus "../f" gives
  // "/server/f".
  const Case cases[] = {
      {"./updates_temp", "Quorla.exe", {"updates_temp/Quorla.exe", "updates_temp\\Quorla.exe"}},
      {"./updates_temp", "Quorla.exe.sha256", {"updates_temp/Quorla.exe.sha256", "updates_temp\\Quorla.exe.sha256"}},
      {"updates_temp/", "Quorla.exe", {"updates_temp/Quorla.exe", "updates_temp\\Quorla.exe"}},
      {"a//b/./c/", "./d", {"a/b/c/d", "a\\b\\c\\d"}},
      {"a/b/../c", "d", {"a/c/d", "a\\c\\d"}},
      {"a/../..", "b", {"../b", "..\\b"}},
      {"..", "x", {"../x", "..\\x"}},
      {"a", "../..", {"..", ".."}},
      {"/", "x", {"/x", "\\x"}},
      {"/..", "x", {"/x", "\\x"}},
      {"/", "/x", {"/x", "\\x"}},
      {"/tmp/q/", "../x", {"/tmp/x", "\\tmp\\x"}},
      {".", ".", {".", "."}},
      {"a", "..", {".", "."}},
      {"", "x", {"x", "x"}},
      {"x", "", {"x", "x"}},
      {"", "", {"", ""}},
      // Volumes and backslashes: Windows paths; on Linux a backslash is part
      // of a name and "C:" is an element like any other.
      {"..\\up", "x", {"..\\up/x", "..\\up\\x"}},
      {"C:\\Users\\me", "file", {"C:\\Users\\me/file", "C:\\Users\\me\\file"}},
      {"C:/Users/me/../you", "file", {"C:/Users/you/file", "C:\\Users\\you\\file"}},
      {"C:\\", "..\\x", {"C:\\/..\\x", "C:\\x"}},
      {"\\\\server\\share\\dir", "..\\..\\f", {"\\\\server\\share\\dir/..\\..\\f", "\\\\server\\share\\f"}},
      {"//server/share", "../f", {"/server/f", "\\\\server\\share\\f"}},
      {"\\rooted", "x", {"\\rooted/x", "\\rooted\\x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
    EXPECT_EQ(sys::joinPath(c.folder, c.name), forThisPlatform(c.joined));
  }
}

// --- Processes --------------------------------------------------------------

TEST(StartProcess, TheProgramGetsItsPathOurFolderAndEnvironmentNullStreamsAndNothingElse) {
  TempDir dir;
  installStandIn(dir / "Quorla.exe");
  WorkingDirectory inside(dir.path());
  ScopedEnvironment environment;
  environment.set("QUORLA_TEST_MARK", "from the updater, ü");
  // The stray handle is open in this process without being handed on, so the new program must not
  // report it in otherHandles.
  StrayHandle stray;

  ASSERT_TRUE(sys::startProcess("./Quorla.exe"));
  const StartRecord record = waitForStartRecord(dir.path());
  ASSERT_TRUE(record.written) << "the new process wrote no record";
  EXPECT_EQ(record.commandLine, "./Quorla.exe");
  EXPECT_EQ(record.argumentCount, "1");
  // The folder spellings can differ, for instance through links, so equivalent compares the
  // folders themselves.
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(record.folder),
                                          std::filesystem::u8path(dir.path())))
      << record.folder;
  EXPECT_THAT(record.streams, testing::ElementsAre("null r", "null w", "null w"));
  EXPECT_FALSE(record.otherHandles);
  EXPECT_EQ(record.mark, "from the updater, ü");
}

TEST(StartProcess, RefusesWhatIsNotAProgramAtThatPath) {
  TempDir dir;
  WorkingDirectory inside(dir.path());
  installStandIn(dir / "Quorla.exe");
  writeFile(dir / "text.exe", "just some text\n", 0755);
  makeFolder(dir / "folder");
  // A missing file, an executable-marked text file, a folder, a name without its extension and an
  // empty path must all be refused.
  for (const char* path : {"./missing.exe", "./text.exe", "./folder", "./Quorla", ""}) {
    EXPECT_FALSE(sys::startProcess(path)) << path;  // no extension is added to "./Quorla"
  }
}

TEST(StartProcess, SearchesNoPath) {
  // A Quorla.exe on PATH but none in the working directory is not started.
  TempDir elsewhere;
  installStandIn(elsewhere / "Quorla.exe");
  TempDir dir;
  WorkingDirectory inside(dir.path());
  ScopedEnvironment environment;
  environment.set("PATH", elsewhere.path());
  // Only the working folder holds no Quorla.exe. Both the bare name and "./Quorla.exe" fail even
  // though PATH holds one.
  EXPECT_FALSE(sys::startProcess("Quorla.exe"));
  EXPECT_FALSE(sys::startProcess("./Quorla.exe"));
}

// --- Ending the process -----------------------------------------------------

void announceAtExit() { std::fputs("clean-up ran\n", stderr); }

// Its text on stderr would show that static destructors ran at exit.
struct AnnouncesDestruction {
  ~AnnouncesDestruction() { std::fputs("destructor ran\n", stderr); }
};

// exitProcess must skip atexit handlers and static destructors. Called from another thread, it
// ends the whole process with that status, before the main thread reaches exitProcess(99).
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

// --- Characters, settings, digest -------------------------------------------

TEST(ToUpperSimple, MapsOneCodePointToItsSimpleUpperCaseTheSameForEveryUser) {
  struct Case {
    char32_t from;
    char32_t to;
  };
  // Letters map one code point to one, and the results do not depend on locale. ÿ maps outside
  // Latin-1 to U+0178, ı and ſ map to ASCII, final ς maps to Σ, titlecase ǅ maps to Ǆ, and a
  // letter beyond the BMP maps as well. ß, which has no single upper-case code point, and
  // non-letters stay as they are. So do a surrogate and values above 0x10FFFF.
  const Case cases[] = {
      {U'a', U'A'},         {U'z', U'Z'},         {U'A', U'A'},         {U'1', U'1'},
      {U'%', U'%'},         {0x00E9, 0x00C9},     {0x00FF, 0x0178},     {0x0434, 0x0414},  // é ÿ д
      {0x0451, 0x0401},     {0x044F, 0x042F},     {0x03C9, 0x03A9},     {0x03C2, 0x03A3},  // ё я ω ς
      {U'i', U'I'},         {0x0131, U'I'},       {0x017F, U'S'},       {0x00B5, 0x039C},  // ı ſ µ
      {0x01C5, 0x01C4},     {0x01C6, 0x01C4},     {0x00DF, 0x00DF},     {0xFF51, 0xFF31},  // ǅ ǆ ß ｑ
      {0x4E2D, 0x4E2D},     {0x10428, 0x10400},   {0x1F600, 0x1F600},   {0x10FFFF, 0x10FFFF},
      {0xD800, 0xD800},     {0x110000, 0x110000}, {0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<unsigned long>(sys::toUpperSimple(c.from)), static_cast<unsigned long>(c.to))
        << std::hex << static_cast<unsigned long>(c.from);
  }
}

TEST(Environment, ReadsASettingAsUtf8OrGivesEmpty) {
  ScopedEnvironment environment;
  environment.set("QUORLA_SYSTEM_TEST_SETTING", "https://127.0.0.1:8443/Привет, 世界");
  // The non-ASCII characters check that the setting round-trips as UTF-8. Once unset, it reads as
  // empty.
  EXPECT_EQ(sys::environment("QUORLA_SYSTEM_TEST_SETTING"), "https://127.0.0.1:8443/Привет, 世界");
  environment.unset("QUORLA_SYSTEM_TEST_SETTING");
  EXPECT_EQ(sys::environment("QUORLA_SYSTEM_TEST_SETTING"), "");
}

TEST(Sha256, MatchesKnownDigestsWhateverThePiecesAndStartsAgainAfterFinishing) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // Pieces of 63 and 65 bytes fall just either side of the 64-byte block, and 1 and 32768 bytes
    // are the extremes. One-byte pieces are skipped for the million-byte input to save time.
    for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{65}, std::size_t{32768}}) {
      if (piece == 1 && c.input.size() > 10000) continue;
      SCOPED_TRACE(std::to_string(c.input.size()) + " bytes in pieces of " + std::to_string(piece));
      sys::Sha256 sha;
      for (std::size_t at = 0; at < c.input.size(); at += piece)
        sha.update(c.input.data() + at, std::min(piece, c.input.size() - at));
      EXPECT_EQ(hex(sha.finish()), c.digest);
      // finish starts the hash again: a second finish with no update gives the digest of no input,
      // the first case's value.
      EXPECT_EQ(hex(sha.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    }
  }
}

}  // namespace
