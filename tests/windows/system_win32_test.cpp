// The system layer on Windows, against real files, folders and processes.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/system.h"
#include "system/system_win32.h"
#include "win_support.h"

using namespace winsupport;

namespace {

// True when text begins with prefix; a text shorter than the prefix compares unequal and gives
// false, so "open" does not start with "open ".
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// "OP PATH: REASON" with the system's own message for the code.
std::string errorText(const std::string& op, const std::string& path, DWORD code) {
  // Builds the exact message the system layer must produce: errorText("open", "missing.txt",
  // ERROR_FILE_NOT_FOUND) gives "open missing.txt: " followed by that code's system message. Tests
  // compare whole texts, so the path must appear exactly as the caller passed it, not resolved or
  // with its separators changed.
  return op + " " + path + ": " + systemMessage(code);
}

}  // namespace

// --- Error texts -----------------------------------------------------------

TEST(Reason, IsTheSystemMessageWithoutTrailingLineBreaks) {
  // Each of these codes has a system message, so reason must return that message unchanged except
  // for a trailing line break; checking the last character against both '\n' and '\r' catches
  // either half of a "\r\n" ending left behind.
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}) {
    const std::string text = sys::reason(static_cast<long>(code));
    SCOPED_TRACE(code);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
    EXPECT_EQ(text, systemMessage(code));
  }
}

// A code with no system message falls back to its number in decimal: 0x20001234 is 536875572 and
// 0x2000FFFF is 536936447.
TEST(Reason, CodeWithoutMessageNamesTheNumber) {
  // Customer-defined codes (bit 29) never have a system message.
  EXPECT_EQ(sys::reason(0x20001234L), "winapi error #536875572");
  EXPECT_EQ(sys::reason(0x2000FFFFL), "winapi error #536936447");
}

// --- Files -----------------------------------------------------------------

TEST(OpenFile, FailuresNameTheOperationThePathAsGivenAndTheReason) {
  TempDir dir;
  // The relative paths of the cases below resolve inside the temporary folder only because it is
  // the working directory here.
  WorkingDirectory inside(dir.path());
  makeFolder(dir / "folder");
  // Each case pairs a path and mode with the code whose message must follow it. A missing file in
  // an existing folder gives ERROR_FILE_NOT_FOUND, a missing parent folder ERROR_PATH_NOT_FOUND,
  // and a folder opened in any mode ERROR_ACCESS_DENIED; the "./" and backslash spellings must
  // survive untouched in the text.
  struct Case {
    const char* path;
    sys::OpenMode mode;
    DWORD code;
  } cases[] = {
      {"missing.txt", sys::OpenMode::Read, ERROR_FILE_NOT_FOUND},
      {"./missing/file.txt", sys::OpenMode::CreateWriteOnly, ERROR_PATH_NOT_FOUND},
      {"no\\such\\folder.txt", sys::OpenMode::CreateReadWrite, ERROR_PATH_NOT_FOUND},
      {"./folder", sys::OpenMode::CreateWriteOnly, ERROR_ACCESS_DENIED},
      {"folder", sys::OpenMode::Read, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    sys::OpenResult opened = sys::openFile(c.path, c.mode);
    // ASSERT ends the loop on an unexpected success, because the next lines dereference the error;
    // a failed open must also leave no open file behind.
    ASSERT_TRUE(opened.error);
    EXPECT_FALSE(opened.file.isOpen());
    EXPECT_EQ(opened.error->text, errorText("open", c.path, c.code));
  }
}

TEST(OpenFile, CreateTruncatesAndWrites) {
  TempDir dir;
  const std::string path = dir / "file.bin";
  // The file starts with 100000 bytes so that an open without truncation would leave 'x' bytes
  // after the 11 new ones and the content check would fail.
  writeFile(path, std::string(100000, 'x'));
  // Both create modes run against the same file, so the second iteration also shows that the 11
  // bytes written by the first are cut away.
  for (sys::OpenMode mode : {sys::OpenMode::CreateWriteOnly, sys::OpenMode::CreateReadWrite}) {
    sys::OpenResult opened = sys::openFile(path, mode);
    ASSERT_FALSE(opened.error) << opened.error->text;
    // The embedded NUL and the explicit length of 11 make sure write takes the byte count rather
    // than stopping at the first zero byte.
    const std::string content("new\0content", 11);
    // write, sync and close return an error value that is empty on success, which is why each is
    // expected to be false.
    EXPECT_FALSE(opened.file.write(content.data(), content.size()));
    EXPECT_FALSE(opened.file.sync());
    EXPECT_FALSE(opened.file.close());
    EXPECT_EQ(readFile(path), content);
  }
}

TEST(OpenFile, ReadOnlyAttributeFollowsTheOwnerWriteBit) {
  TempDir dir;
  struct Case {
    const char* name;
    unsigned permissions;
    bool readOnly;
  } cases[] = {{"a", 0755, false}, {"b", 0666, false}, {"c", 0444, true}, {"d", 0555, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys::OpenResult opened = sys::openFile(dir / c.name, sys::OpenMode::CreateWriteOnly, c.permissions);
    ASSERT_FALSE(opened.error) << opened.error->text;
    EXPECT_FALSE(opened.file.write("data", 4));  // the new handle may write all the same
    EXPECT_FALSE(opened.file.close());
    EXPECT_EQ(readFile(dir / c.name), "data");
    EXPECT_EQ((attributes(dir / c.name) & FILE_ATTRIBUTE_READONLY) != 0, c.readOnly);
  }
}

TEST(OpenFile, TruncatingKeepsTheAttributesOfAnExistingFile) {
  TempDir dir;
  const std::string path = dir / "hidden.txt";
  writeFile(path, "old content");
  // The hidden and archive attributes are set by hand so the test can see whether reopening
  // replaces them.
  SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  // With 0444 a new file would become read-only, but this file exists, so the open only truncates
  // it; the hidden bit stays and no read-only bit is added.
  sys::OpenResult opened = sys::openFile(path, sys::OpenMode::CreateWriteOnly, 0444);
  ASSERT_FALSE(opened.error) << opened.error->text;
  EXPECT_FALSE(opened.file.close());
  EXPECT_EQ(readFile(path), "");
  const DWORD attrs = attributes(path);
  EXPECT_TRUE(attrs & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(attrs & FILE_ATTRIBUTE_READONLY);  // the bits apply to new files only
}

TEST(OpenFile, ExistingReadOnlyFileCannotBeOpenedForWriting) {
  TempDir dir;
  const std::string path = dir / "locked.txt";
  writeFile(path, "keep");
  setReadOnly(path, true);
  // The existing read-only attribute wins over the 0755 passed here: the open is refused with
  // ERROR_ACCESS_DENIED, and the unchanged "keep" shows the refusal came before any truncation.
  sys::OpenResult opened = sys::openFile(path, sys::OpenMode::CreateWriteOnly, 0755);
  ASSERT_TRUE(opened.error);
  EXPECT_EQ(opened.error->text, errorText("open", path, ERROR_ACCESS_DENIED));
  EXPECT_EQ(readFile(path), "keep");
}

TEST(OpenFile, AWriterLetsOthersReadButNotWrite) {
  TempDir dir;
  const std::string path = dir / "shared.txt";
  sys::OpenResult writer = sys::openFile(path, sys::OpenMode::CreateReadWrite);
  ASSERT_FALSE(writer.error);
  EXPECT_FALSE(writer.file.write("abc", 3));

  // The reader opens while the writer still holds the file, so the writer's handle must share
  // reading; the second writer then fails because writing is not shared.
  sys::OpenResult reader = sys::openFile(path, sys::OpenMode::Read);
  // The streamed message is evaluated only when the expectation fails, that is only when an error
  // is present, so the dereference never touches an empty optional.
  EXPECT_FALSE(reader.error) << reader.error->text;
  sys::OpenResult second = sys::openFile(path, sys::OpenMode::CreateWriteOnly);
  ASSERT_TRUE(second.error);
  EXPECT_EQ(second.error->text, errorText("open", path, ERROR_SHARING_VIOLATION));
  EXPECT_EQ(readFile(path), "abc");  // the refused open did not cut it
}

TEST(OpenFile, FileHeldWithoutSharingCannotBeOpened) {
  TempDir dir;
  const std::string path = dir / "busy.exe";
  writeFile(path, "busy");
  // Share mode 0 shares nothing with anyone, so even a plain Read open must fail with
  // ERROR_SHARING_VIOLATION, not only a writing one.
  HANDLE holder = CreateFileW(wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  for (sys::OpenMode mode : {sys::OpenMode::Read, sys::OpenMode::CreateReadWrite}) {
    sys::OpenResult opened = sys::openFile(path, mode);
    ASSERT_TRUE(opened.error);
    EXPECT_EQ(opened.error->text, errorText("open", path, ERROR_SHARING_VIOLATION));
  }
  // The holder is closed before readFile, which would otherwise be refused by the same missing
  // sharing.
  CloseHandle(holder);
  EXPECT_EQ(readFile(path), "busy");
}

TEST(Files, NamesBeyondAsciiReachTheFileSystemIntact) {
  TempDir dir;
  // The names cover Cyrillic, CJK with a space, a character above the Basic Multilingual Plane
  // given as raw UTF-8 bytes (a surrogate pair in UTF-16), and Latin letters with diacritics; any
  // lossy conversion between UTF-8 and UTF-16 changes at least one of them.
  const std::string names[] = {"Обновление.exe", "更新 ファイル.txt", "emoji-\xF0\x9F\x98\x80.bin", "ümlaut ß.txt"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = dir / name;
    sys::OpenResult opened = sys::openFile(path, sys::OpenMode::CreateWriteOnly);
    ASSERT_FALSE(opened.error) << opened.error->text;
    // Each file holds its own name as content, so the final readWholeFile proves the same UTF-8
    // path also reaches the same file when reading.
    EXPECT_FALSE(opened.file.write(name.data(), name.size()));
    EXPECT_FALSE(opened.file.close());
    // Looked up by its UTF-16 name, not through the code under test.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide(path).c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    // The name the file system stored, converted back to UTF-8, must equal the name passed in byte
    // for byte.
    EXPECT_EQ(utf8(found.cFileName), name);
    EXPECT_EQ(sys::readWholeFile(path).content, name);
  }
}

TEST(ReadWholeFile, ReadsEverythingOrNamesTheFailure) {
  TempDir dir;
  std::string big;
  // Casting i * 7 to char runs through every byte value, zeros and bytes above 0x7F included; for
  // example i = 37 gives 259, which wraps to 3. Reading must therefore neither stop at a zero byte
  // nor alter high bytes.
  for (int i = 0; i < 300000; ++i) big += static_cast<char>(i * 7);
  writeFile(dir / "big.bin", big);
  writeFile(dir / "empty.bin", "");
  makeFolder(dir / "folder");

  EXPECT_EQ(sys::readWholeFile(dir / "big.bin").content, big);
  // An empty file must be told apart from a failure: no error and empty content.
  const sys::ReadAllResult empty = sys::readWholeFile(dir / "empty.bin");
  EXPECT_FALSE(empty.error);
  EXPECT_EQ(empty.content, "");
  const sys::ReadAllResult missing = sys::readWholeFile(dir / "missing.bin");
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->text, errorText("open", dir / "missing.bin", ERROR_FILE_NOT_FOUND));
  // Only the "open " prefix is checked because the code for a folder is not pinned here;
  // value_or(Error{}) turns an unexpected success into an empty text and a plain failed
  // expectation instead of reading an empty optional.
  EXPECT_TRUE(startsWith(sys::readWholeFile(dir / "folder").error.value_or(Error{}).text, "open "));
}

TEST(FileRead, EndOfFileIsZeroBytesWithoutError) {
  TempDir dir;
  writeFile(dir / "f", "12345");
  sys::OpenResult opened = sys::openFile(dir / "f", sys::OpenMode::Read);
  ASSERT_FALSE(opened.error);
  // A 4-byte buffer on a 5-byte file yields counts 4, 1 and then 0; the zero count with no error
  // is how a caller recognises the end of the file.
  char buffer[4];
  sys::ReadResult first = opened.file.read(buffer, sizeof buffer);
  sys::ReadResult second = opened.file.read(buffer, sizeof buffer);
  sys::ReadResult end = opened.file.read(buffer, sizeof buffer);
  EXPECT_EQ(first.count, 4u);
  EXPECT_EQ(second.count, 1u);
  EXPECT_EQ(end.count, 0u);
  EXPECT_FALSE(end.error);
}

TEST(FileWrite, OnAReadOnlyHandleFailsWithTheWriteText) {
  TempDir dir;
  writeFile(dir / "f", "x");
  sys::OpenResult opened = sys::openFile(dir / "f", sys::OpenMode::Read);
  ASSERT_FALSE(opened.error);
  // Writing through a Read handle fails with ERROR_ACCESS_DENIED, and the text says "write" with
  // the path given at open, so the file object keeps that path for later messages.
  MaybeError error = opened.file.write("y", 1);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, errorText("write", dir / "f", ERROR_ACCESS_DENIED));
}

// --- Folders ---------------------------------------------------------------

TEST(MakeDirectories, MakesEveryMissingParentWithEitherSeparator) {
  TempDir dir;
  WorkingDirectory inside(dir.path());
  // makeDirectories reports success whenever the folder exists afterwards, so a second call on an
  // existing folder is still true.
  EXPECT_TRUE(sys::makeDirectories("./updates_temp"));
  EXPECT_TRUE(isDirectory(dir / "updates_temp"));
  EXPECT_TRUE(sys::makeDirectories("./updates_temp"));  // already there
  // Mixed slashes and backslashes and a trailing separator are accepted, and every missing level,
  // a, b and c, is created.
  EXPECT_TRUE(sys::makeDirectories("a/b\\c/"));
  EXPECT_TRUE(isDirectory(dir / "a\\b\\c"));
  EXPECT_TRUE(sys::makeDirectories(dir / "x\\y"));  // absolute, with the drive
  EXPECT_TRUE(isDirectory(dir / "x\\y"));
}

TEST(MakeDirectories, FileInTheWayFails) {
  TempDir dir;
  WorkingDirectory inside(dir.path());
  writeFile(dir / "updates_temp", "a file");
  // A file standing at the path, or at any parent of it, makes the call false and leaves the
  // file's content untouched; an empty path is false as well.
  EXPECT_FALSE(sys::makeDirectories("./updates_temp"));
  EXPECT_FALSE(sys::makeDirectories("updates_temp/inner"));
  EXPECT_EQ(readFile(dir / "updates_temp"), "a file");
  EXPECT_FALSE(sys::makeDirectories(""));
}

TEST(RemoveAll, RemovesATreeWithReadOnlyEntries) {
  TempDir dir;
  WorkingDirectory inside(dir.path());
  makeFolder(dir / "updates_temp");
  makeFolder(dir / "updates_temp\\inner");
  makeFolder(dir / "updates_temp\\inner\\deeper");
  writeFile(dir / "updates_temp\\Quorla.exe", "exe");
  writeFile(dir / "updates_temp\\inner\\deeper\\file", "f");
  writeFile(dir / "updates_temp\\inner\\locked", "l");
  // Both a read-only file and a read-only folder sit in the tree, so removal must clear the
  // attribute before deleting each.
  setReadOnly(dir / "updates_temp\\inner\\locked", true);
  setReadOnly(dir / "updates_temp\\inner\\deeper", true);
  // The sibling file outside the tree checks that removal stays within the given path.
  writeFile(dir / "outside", "stays");

  sys::removeAll("./updates_temp");
  EXPECT_FALSE(exists(dir / "updates_temp"));
  EXPECT_EQ(readFile(dir / "outside"), "stays");

  sys::removeAll("./updates_temp");  // nothing there: nothing happens
  writeFile(dir / "single", "s");
  setReadOnly(dir / "single", true);
  // removeAll also takes a single file, and a read-only one is deleted too.
  sys::removeAll("single");
  EXPECT_FALSE(exists(dir / "single"));
}

TEST(RemoveAll, WhatResistsStaysAndTheRestGoes) {
  TempDir dir;
  makeFolder(dir / "staging");
  writeFile(dir / "staging\\held", "held");
  writeFile(dir / "staging\\free", "free");
  // This handle shares reading only, not deletion, so "held" cannot be removed; the test shows
  // removeAll still deletes the rest instead of stopping at the first entry that resists.
  HANDLE holder = CreateFileW(wide(dir / "staging\\held").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  sys::removeAll(dir / "staging");
  EXPECT_FALSE(exists(dir / "staging\\free"));
  EXPECT_TRUE(exists(dir / "staging\\held"));
  CloseHandle(holder);
}

TEST(RemoveFile, RemovesReadOnlyFilesButNotFolders) {
  TempDir dir;
  writeFile(dir / "plain", "p");
  writeFile(dir / "readonly", "r");
  setReadOnly(dir / "readonly", true);
  makeFolder(dir / "folder");
  // removeFile deletes plain and read-only files, leaves a folder in place and does nothing
  // visible for a missing path; nothing is returned to check.
  sys::removeFile(dir / "plain");
  sys::removeFile(dir / "readonly");
  sys::removeFile(dir / "folder");
  sys::removeFile(dir / "missing");
  EXPECT_FALSE(exists(dir / "plain"));
  EXPECT_FALSE(exists(dir / "readonly"));
  EXPECT_TRUE(isDirectory(dir / "folder"));
}

// --- Replacing a file ------------------------------------------------------

TEST(ReplacingAFile, MovesOverWhatStandsAtTheTarget) {
  struct Case {
    const char* name;
    // Each case prepares what stands at the target before the replace; capture-less lambdas
    // convert to this plain function pointer.
    void (*prepare)(const std::string& target);
  } cases[] = {
      {"nothing", [](const std::string&) {}},
      {"a file", [](const std::string& t) { writeFile(t, "old"); }},
      {"a read-only file",
       [](const std::string& t) {
         writeFile(t, "old");
         setReadOnly(t, true);
       }},
      {"an empty folder", [](const std::string& t) { makeFolder(t); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case keeps one case's leftovers from affecting the next.
    TempDir dir;
    WorkingDirectory inside(dir.path());
    writeFile(dir / "Quorla.exe.new", "new program");
    c.prepare(dir / "Quorla.exe");
    MaybeError error = sys::replaceFile("./Quorla.exe.new", "./Quorla.exe");
    ASSERT_FALSE(error) << error->text;
    EXPECT_EQ(readFile(dir / "Quorla.exe"), "new program");
    // In every case the target ends up a plain file with the new content, the read-only case shows
    // its old attribute is not carried over, and the missing source shows the file was moved, not
    // copied.
    EXPECT_FALSE(attributes(dir / "Quorla.exe") & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_FALSE(exists(dir / "Quorla.exe.new"));
  }
}

TEST(ReplacingAFile, FolderWithContentStaysAndIsReported) {
  TempDir dir;
  WorkingDirectory inside(dir.path());
  writeFile(dir / "Quorla.exe.new", "new program");
  makeFolder(dir / "Quorla.exe");
  writeFile(dir / "Quorla.exe\\inside", "kept");
  // A folder with content is not removed: the error is reported under the target path as given,
  // and both the folder's content and the source survive. Only the prefix is checked because the
  // reason's code is not pinned.
  MaybeError error = sys::replaceFile("./Quorla.exe.new", "./Quorla.exe");
  ASSERT_TRUE(error);
  EXPECT_TRUE(startsWith(error->text, "replace ./Quorla.exe: ")) << error->text;
  EXPECT_EQ(readFile(dir / "Quorla.exe\\inside"), "kept");
  EXPECT_EQ(readFile(dir / "Quorla.exe.new"), "new program");
}

TEST(ReplacingAFile, TargetInUseStaysAsItWas) {
  TempDir dir;
  WorkingDirectory inside(dir.path());
  writeFile(dir / "Quorla.exe.new", "new program");
  writeFile(dir / "Quorla.exe", "old program");
  setReadOnly(dir / "Quorla.exe", true);
  // Open as a running program's image is: no sharing for delete or write.
  HANDLE holder = CreateFileW(wide(dir / "Quorla.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  MaybeError error = sys::replaceFile("./Quorla.exe.new", "./Quorla.exe");
  // The handle is closed before the assertions so that a failed ASSERT returning early cannot
  // leave the file held.
  CloseHandle(holder);
  ASSERT_TRUE(error);
  EXPECT_TRUE(startsWith(error->text, "replace ./Quorla.exe: ")) << error->text;
  // A refused replace loses nothing: the old program stays with its read-only attribute restored
  // and the new one stays at its source path.
  EXPECT_EQ(readFile(dir / "Quorla.exe"), "old program");
  EXPECT_TRUE(attributes(dir / "Quorla.exe") & FILE_ATTRIBUTE_READONLY);  // put back
  EXPECT_EQ(readFile(dir / "Quorla.exe.new"), "new program");
}

TEST(ReplacingAFile, MissingSourceIsReported) {
  TempDir dir;
  WorkingDirectory inside(dir.path());
  writeFile(dir / "Quorla.exe", "old program");
  MaybeError error = sys::replaceFile("./gone.new", "./Quorla.exe");
  ASSERT_TRUE(error);
  // A missing source is reported under the target's name, not the source's, with the
  // file-not-found message, and the target is left as it was.
  EXPECT_EQ(error->text, "replace ./Quorla.exe: " + systemMessage(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(readFile(dir / "Quorla.exe"), "old program");
}

// --- Paths -----------------------------------------------------------------

TEST(JoinPath, JoinsWithBackslashAndCleans) {
  // joinPath writes backslashes, drops "." and empty components and lets ".." cancel the component
  // before it; a ".." with nothing to cancel stays, but never climbs above a drive root or a UNC
  // share. Trace: "a/./b//c" + "../d" gives a, b, c, then ".." removes c and d follows, "a\\b\\d".
  // An empty folder yields the name alone.
  struct Case {
    const char* folder;
    const char* name;
    const char* joined;
  } cases[] = {
      {"./updates_temp", "Quorla.exe", "updates_temp\\Quorla.exe"},
      {"./updates_temp", "Quorla.exe.sha256", "updates_temp\\Quorla.exe.sha256"},
      {"updates_temp/", "Quorla.exe", "updates_temp\\Quorla.exe"},
      {"a/./b//c", "../d", "a\\b\\d"},
      {"..\\up", "x", "..\\up\\x"},
      {"a", "../..", ".."},
      {".", ".", "."},
      {"", "Quorla.exe", "Quorla.exe"},
      {"C:\\Users\\me", "file", "C:\\Users\\me\\file"},
      {"C:/Users/me/../you", "file", "C:\\Users\\you\\file"},
      {"C:\\", "..\\x", "C:\\x"},
      {"\\\\server\\share\\dir", "..\\..\\f", "\\\\server\\share\\f"},
      {"\\rooted", "x", "\\rooted\\x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
    EXPECT_EQ(sys::joinPath(c.folder, c.name), c.joined);
  }
}

// --- Environment of a new process ------------------------------------------

namespace {

// "A=1\0B=2\0\0" from a list of entries.
std::wstring block(const std::vector<std::wstring>& entries) {
  // Builds an environment block: every entry ends in a NUL and one more NUL closes the block, so
  // {"A=1"} gives "A=1\0\0". An empty list gets an extra NUL, giving "\0\0" rather than a single
  // NUL.
  std::wstring result;
  for (const std::wstring& entry : entries) result += entry + L'\0';
  if (entries.empty()) result += L'\0';
  return result + L'\0';
}

}  // namespace

TEST(EnvironmentBlock, DeduplicatesWithoutCaseAddsSystemRootAndSorts) {
  // Names compare without case: a later duplicate replaces an earlier one and keeps its own
  // spelling (PATH=second, x=3). SYSTEMROOT comes from the second argument only when no entry of
  // that name exists in any case. Drive entries start with '=' and sort first, with "=C:" and
  // "=c:" counted as one name; a value is everything after the first '=' that follows the name, so
  // "A==x=y" keeps "=x=y". The non-ASCII names ÄPFEL and äpfel collapse to the later one.
  struct Case {
    const char* what;
    std::vector<std::wstring> current;
    std::vector<std::wstring> expected;
  } cases[] = {
      {"sorted without case, SYSTEMROOT added",
       {L"path=C:\\bin", L"Zeta=z", L"alpha=a"},
       {L"alpha=a", L"path=C:\\bin", L"SYSTEMROOT=C:\\Windows", L"Zeta=z"}},
      {"a later duplicate replaces an earlier one, whatever its case",
       {L"Path=first", L"SystemRoot=D:\\Win", L"PATH=second", L"x=1", L"X=2", L"x=3"},
       {L"PATH=second", L"SystemRoot=D:\\Win", L"x=3"}},
      {"an existing SYSTEMROOT is kept, in any case",
       {L"systemroot=E:\\W"},
       {L"systemroot=E:\\W"}},
      {"hidden drive entries keep their leading '=' and come first",
       {L"B=b", L"=C:=C:\\work", L"=D:=D:\\", L"=c:=C:\\other"},
       {L"=c:=C:\\other", L"=D:=D:\\", L"B=b", L"SYSTEMROOT=C:\\Windows"}},
      {"values may hold '=' and be empty",
       {L"A==x=y", L"E="},
       {L"A==x=y", L"E=", L"SYSTEMROOT=C:\\Windows"}},
      {"an empty environment gets SYSTEMROOT alone", {}, {L"SYSTEMROOT=C:\\Windows"}},
      {"names beyond ASCII sort after ASCII ones",
       {L"ÄPFEL=1", L"äpfel=2", L"Ωmega=3"},
       {L"SYSTEMROOT=C:\\Windows", L"äpfel=2", L"Ωmega=3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring current = block(c.current);
    // The result holds both terminating NULs, so comparing it with block() checks the termination
    // too.
    EXPECT_EQ(sys::win32::environmentBlock(current.c_str(), L"C:\\Windows"), block(c.expected));
  }
}

TEST(CommandLineArgument, QuotesOnlyWhatNeedsIt) {
  // Quotes are added only for an empty argument or one with a space, tab or quote. Inside quotes,
  // backslashes are doubled only before a quote or the closing quote, and each quote gets a
  // backslash. Trace: a, two backslashes, quote, b becomes quote, a, four backslashes, one
  // escaping backslash, quote, b, quote. Backslashes in a path without those characters are left
  // alone.
  struct Case {
    const wchar_t* argument;
    const wchar_t* written;
  } cases[] = {
      {L"./Quorla.exe", L"./Quorla.exe"},
      {L"C:\\dir\\app.exe", L"C:\\dir\\app.exe"},
      {L"C:\\Program Files\\app.exe", L"\"C:\\Program Files\\app.exe\""},
      {L"", L"\"\""},
      {L"tab\there", L"\"tab\there\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"ends in \\", L"\"ends in \\\\\""},
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.argument));
    const std::wstring written = sys::win32::commandLineArgument(c.argument);
    EXPECT_EQ(written, c.written);
    // The C runtime's parser gives the argument back.
    int count = 0;
    // The prefix stands in the place of the program name, so the written argument must come back
    // as exactly the second element, unsplit and unchanged.
    LPWSTR* parsed = CommandLineToArgvW((L"prog.exe " + written).c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::wstring(parsed[1]), c.argument);
    LocalFree(parsed);
  }
}

// --- Starting a process ----------------------------------------------------

namespace {

// A folder holding the stand-in as Quorla.exe, made the working directory.
struct AppFolder {
  TempDir dir;
  // Members are built in declaration order, so the folder exists before it becomes the working
  // directory.
  WorkingDirectory inside{dir.path()};
  AppFolder() {
    EXPECT_TRUE(CopyFileW(wide(fakeAppPath()).c_str(), wide(dir / "Quorla.exe").c_str(), FALSE))
        << fakeAppPath();
  }
  std::map<std::string, std::string> record() {
    // The process starts without being waited for, so the test waits for its record file and then
    // reads it as a map of keys to values.
    EXPECT_TRUE(waitForFile(dir / "started.txt", 30)) << "the new process wrote no record";
    return readRecord(dir / "started.txt");
  }
};

// "NAME MODE" of a standard stream names the null device: \Device\Null on
// Windows; Wine opens NUL as the Unix null device and names it so.
bool isNullDevice(const std::string& description) {
  // The name is the text before the first space, or all of it when there is none; the null device
  // matches by its Windows name or by ending in "\\dev\\null" with something before it.
  const std::string name = description.substr(0, description.find(' '));
  const std::string wine = "\\dev\\null";
  return name == "\\Device\\Null" ||
         (name.size() > wine.size() && name.compare(name.size() - wine.size(), wine.size(), wine) == 0);
}

class EnvironmentVariable {
 public:
  // Sets the variable both in the process environment and in the C runtime's copy, since the code
  // under test may read either; name_ keeps only the pointer, so the name must outlive the object,
  // as the string literals used here do.
  EnvironmentVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name, value.c_str());
    _wputenv_s(name, value.c_str());
  }
  ~EnvironmentVariable() {
    // The destructor deletes the variable in both places; an empty value passed to _wputenv_s
    // removes it.
    SetEnvironmentVariableW(name_, nullptr);
    _wputenv_s(name_, L"");
  }

 private:
  const wchar_t* name_;
};

}  // namespace

TEST(StartProcess, CommandLineWorkingDirectoryAndNullStreams) {
  AppFolder app;
  // The non-ASCII value checks that the environment passed to the new process keeps its
  // characters.
  EnvironmentVariable mark(L"QUORLA_TEST_MARK", L"marked ü");
  ASSERT_TRUE(sys::startProcess("./Quorla.exe"));
  auto record = app.record();
  // The command line is exactly the path given, unquoted since it needs no quotes, with no
  // arguments added, and the process starts in this process's working directory.
  EXPECT_EQ(record["cmdline"], "./Quorla.exe");
  EXPECT_EQ(record["argc"], "1");
  EXPECT_EQ(record["cwd"], app.dir.path());
  for (const char* stream : {"stdin", "stdout", "stderr"}) {
    SCOPED_TRACE(stream);
    EXPECT_TRUE(isNullDevice(record[stream])) << record[stream];
  }
  // The text after the space is the open mode: standard input is opened for reading, output and
  // error for writing.
  EXPECT_EQ(record["stdin"].substr(record["stdin"].find(' ') + 1), "r");
  EXPECT_EQ(record["stdout"].substr(record["stdout"].find(' ') + 1), "w");
  EXPECT_EQ(record["stderr"].substr(record["stderr"].find(' ') + 1), "w");
  EXPECT_EQ(record["mark"], "marked ü");
  EXPECT_EQ(record["duplicates"], "0");
  EXPECT_FALSE(record["systemroot"].empty());
}

TEST(StartProcess, InheritsNoOtherHandle) {
  AppFolder app;
  // An inheritable handle of this process, such as another thread or a
  // library could hold at the moment of the start.
  const std::wstring eventName = L"quorla-probe-" + std::to_wstring(GetCurrentProcessId());
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, eventName.c_str());
  ASSERT_NE(event, nullptr);
  wchar_t value[32];
  swprintf(value, 32, L"%llx", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(event)));
  // QUORLA_TEST_PROBE gives the new process the handle value in hex and the event's name; it
  // reports "absent" when it did not receive that handle, showing startProcess passes no other
  // inheritable handle.
  EnvironmentVariable probe(L"QUORLA_TEST_PROBE", std::wstring(value) + L":" + eventName);

  ASSERT_TRUE(sys::startProcess("./Quorla.exe"));
  EXPECT_EQ(app.record()["probe"], "absent");
  CloseHandle(event);
}

TEST(StartProcess, SystemRootIsAddedWhenMissing) {
  AppFolder app;
  wchar_t own[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"SYSTEMROOT", own, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::wstring saved(own, length);
  // SYSTEMROOT is removed only for the start and restored before any assertion, so a failure
  // cannot leave it missing; the value added must be the system's Windows folder.
  SetEnvironmentVariableW(L"SYSTEMROOT", nullptr);
  const bool started = sys::startProcess("./Quorla.exe");
  SetEnvironmentVariableW(L"SYSTEMROOT", saved.c_str());
  ASSERT_TRUE(started);
  wchar_t windows[MAX_PATH];
  const UINT windowsLength = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  EXPECT_EQ(app.record()["systemroot"], utf8(std::wstring(windows, windowsLength)));
}

TEST(StartProcess, UsesThePathAsGivenOrFails) {
  TempDir dir;
  WorkingDirectory inside(dir.path());
  ASSERT_TRUE(CopyFileW(wide(fakeAppPath()).c_str(), wide(dir / "Quorla.exe").c_str(), FALSE));
  writeFile(dir / "text.exe", "not a program");
  makeFolder(dir / "sub");
  struct Case {
    const char* path;
  } cases[] = {
      {"./Quorla"},       // no extension is added
      {"./missing.exe"},  // not there
      {"./text.exe"},     // not a program
      {"./sub"},          // a folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(sys::startProcess(c.path));
  }
}

TEST(StartProcess, NoSearchPathForABareName) {
  // A Quorla.exe on PATH but none in the working directory is not started.
  TempDir elsewhere;
  ASSERT_TRUE(CopyFileW(wide(fakeAppPath()).c_str(), wide(elsewhere / "Quorla.exe").c_str(), FALSE));
  TempDir dir;
  WorkingDirectory inside(dir.path());
  // PATH now points only at the other folder, so a bare name that is not searched for there fails,
  // and "./Quorla.exe" fails because the working directory holds none.
  EnvironmentVariable path(L"PATH", wide(elsewhere.path()));
  EXPECT_FALSE(sys::startProcess("Quorla.exe"));
  EXPECT_FALSE(sys::startProcess("./Quorla.exe"));
}

// --- Characters, settings, digest ------------------------------------------

TEST(ToUpperSimple, MapsOneCodePointTheSameForEveryUser) {
  struct Case {
    char32_t in;
    char32_t out;
  } cases[] = {
      {U'a', U'A'},       {U'z', U'Z'},       {U'A', U'A'},       {U'1', U'1'},
      {U'%', U'%'},       {U'я', U'Я'},       {U'ё', U'Ё'},       {U'ω', U'Ω'},
      {U'é', U'É'},       {U'ÿ', U'Ÿ'},       {U'i', U'I'},       {U'ı', U'I'},
      {U'ſ', U'S'},       {U'µ', U'Μ'},       {U'ς', U'Σ'},       {U'ǅ', U'Ǆ'},
      {U'ǆ', U'Ǆ'},       {U'ß', U'ß'},       {U'ｑ', U'Ｑ'},      {U'中', U'中'},
      {0x10428, 0x10400}, {0x10FFFF, 0x10FFFF}, {0x110000, 0x110000}, {0xD800, 0xD800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.in));
    EXPECT_EQ(static_cast<unsigned>(sys::toUpperSimple(c.in)), static_cast<unsigned>(c.out));
  }
}

TEST(Environment, ReadsUtf8AndEmptyWhenUnset) {
  EnvironmentVariable value(L"QUORLA_TEST_VALUE", L"Привет, 世界");
  // A value set in UTF-16 comes back as UTF-8; an unset variable gives an empty string, so unset
  // and empty look the same here.
  EXPECT_EQ(sys::environment("QUORLA_TEST_VALUE"), "Привет, 世界");
  EXPECT_EQ(sys::environment("QUORLA_TEST_SURELY_UNSET"), "");
}

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  // Renders the digest as two lowercase hex digits per byte, 64 characters for 32 bytes; pair has
  // room for the terminating NUL.
  auto hex = [](const std::array<std::uint8_t, 32>& digest) {
    std::string text;
    char pair[3];
    for (std::uint8_t byte : digest) {
      snprintf(pair, sizeof pair, "%02x", byte);
      text += pair;
    }
    return text;
  };
  // The inputs are empty, three bytes, 56 bytes and a million bytes; at 56 bytes the padding byte
  // and 8-byte length need 65 bytes, so the message spans two blocks.
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digest);
    sys::Sha256 whole;
    whole.update(c.input.data(), c.input.size());
    EXPECT_EQ(hex(whole.finish()), c.digest);
    sys::Sha256 pieces;
    // Pieces of 32768 bytes: the million-byte input goes in as 30 full pieces and a last one of
    // 16960; shorter inputs go in whole, and the empty input not at all, so finish runs on an
    // untouched object.
    for (std::size_t at = 0; at < c.input.size(); at += 32768)
      pieces.update(c.input.data() + at, std::min<std::size_t>(32768, c.input.size() - at));
    EXPECT_EQ(hex(pieces.finish()), c.digest);
    // Ready for a new stream after finishing.
    EXPECT_EQ(hex(pieces.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  }
}
