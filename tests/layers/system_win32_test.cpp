// What the system layer does on Windows alone: read-only attributes, sharing
// modes, UTF-16 names, drive letters, the environment block and the command
// line of a new process. The contract shared with Linux is tested in
// tests/layers/system_test.cpp, which runs here too.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/stand_in.h"
#include "system/system.h"
#include "system/system_win32.h"
#include "support/win_support.h"

using namespace winsupport;

namespace {

// "OP PATH: REASON" with the system's own message for the code.
std::string errorText(const std::string& op, const std::string& path, DWORD code) {
  return op + " " + path + ": " + systemMessage(code);
}

}  // namespace

// --- Files -----------------------------------------------------------------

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
  SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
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

  sys::OpenResult reader = sys::openFile(path, sys::OpenMode::Read);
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
  HANDLE holder = CreateFileW(wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  for (sys::OpenMode mode : {sys::OpenMode::Read, sys::OpenMode::CreateReadWrite}) {
    sys::OpenResult opened = sys::openFile(path, mode);
    ASSERT_TRUE(opened.error);
    EXPECT_EQ(opened.error->text, errorText("open", path, ERROR_SHARING_VIOLATION));
  }
  CloseHandle(holder);
  EXPECT_EQ(readFile(path), "busy");
}

TEST(Files, NamesBeyondAsciiReachTheFileSystemIntact) {
  TempDir dir;
  const std::string names[] = {"Обновление.exe", "更新 ファイル.txt", "emoji-\xF0\x9F\x98\x80.bin", "ümlaut ß.txt"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = dir / name;
    sys::OpenResult opened = sys::openFile(path, sys::OpenMode::CreateWriteOnly);
    ASSERT_FALSE(opened.error) << opened.error->text;
    EXPECT_FALSE(opened.file.write(name.data(), name.size()));
    EXPECT_FALSE(opened.file.close());
    // Looked up by its UTF-16 name, spelled out here rather than converted.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((wide(dir.path()) + L"\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    bool listed = false;
    do {
      listed = listed || std::wstring(found.cFileName) == std::filesystem::u8path(name).wstring();
    } while (FindNextFileW(search, &found));
    FindClose(search);
    EXPECT_TRUE(listed);
    EXPECT_EQ(sys::readWholeFile(path).content, name);
  }
}

// --- Folders ---------------------------------------------------------------

TEST(MakeDirectories, TakesEitherSeparatorAndAVolume) {
  TempDir dir;
  WorkingDirectory inside(dir.path());
  EXPECT_TRUE(sys::makeDirectories("a/b\\c\\"));
  EXPECT_TRUE(isDirectory(dir / "a\\b\\c"));
  EXPECT_TRUE(sys::makeDirectories(dir / "x\\y/z"));  // with the drive in front
  EXPECT_TRUE(isDirectory(dir / "x\\y\\z"));
}

TEST(RemoveAll, RemovesReadOnlyFoldersAndLeavesWhatIsHeld) {
  TempDir dir;
  makeFolder(dir / "staging");
  makeFolder(dir / "staging\\read-only");
  writeFile(dir / "staging\\read-only\\file", "f");
  setReadOnly(dir / "staging\\read-only", true);
  sys::removeAll(dir / "staging");
  EXPECT_FALSE(exists(dir / "staging"));

  makeFolder(dir / "staging");
  writeFile(dir / "staging\\held", "held");
  writeFile(dir / "staging\\free", "free");
  HANDLE holder = CreateFileW(wide(dir / "staging\\held").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  sys::removeAll(dir / "staging");
  EXPECT_FALSE(exists(dir / "staging\\free"));
  EXPECT_TRUE(exists(dir / "staging\\held"));
  CloseHandle(holder);
}

// --- Names planted where the updater writes --------------------------------
//
// On Windows a user may add entries to a folder made under C:\, and so plant
// a hard link, a symbolic link or a junction where an administrator's run
// writes. Wine makes hard links and symbolic links (as links of the host's
// file system) but no junctions, and does not follow the redirection-trust
// policy: a junction is refused by the same attribute check as a link (both
// are reparse points), which Windows applies to both, and the policy, where
// Windows has it, refuses a junction a user made before any of this runs.

namespace {

constexpr DWORD kStoppedOnLink = 681;  // ERROR_STOPPED_ON_SYMLINK

// Holds what a case planted open until its end, as another program would.
struct Planted {
  HANDLE held = INVALID_HANDLE_VALUE;
  bool supported = true;  // false: this system cannot make it
  ~Planted() {
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  }
};

bool symbolicLink(const std::string& name, const std::string& target, DWORD flags) {
  return CreateSymbolicLinkW(wide(name).c_str(), wide(target).c_str(),
                             flags | 0x2 /* SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE */) != 0;
}

}  // namespace

TEST(CreateFresh, NeverWritesThroughWhatStoodAtTheName) {
  struct Case {
    const char* name;
    std::function<void(const std::string& app, const std::string& outside, Planted& planted)> plant;
    DWORD error;  // 0: the file is made afresh
  };
  const std::string kStaged = "updates_temp\\Quorla.exe";
  const Case cases[] = {
      {"nothing", [](auto&, auto&, Planted&) {}, 0},
      {"a read-only leftover",
       [&](auto& app, auto&, Planted&) {
         writeFile(app + "\\" + kStaged, "left over");
         setReadOnly(app + "\\" + kStaged, true);
       },
       0},
      {"a hard link to an outside file",
       [&](auto& app, auto& outside, Planted& planted) {
         planted.supported = CreateHardLinkW(wide(app + "\\" + kStaged).c_str(),
                                             wide(outside + "\\victim.exe").c_str(), nullptr) != 0;
       },
       0},
      {"a link to an outside file",
       [&](auto& app, auto& outside, Planted& planted) {
         planted.supported = symbolicLink(app + "\\" + kStaged, outside + "\\victim.exe", 0);
       },
       0},
      {"a dangling link",
       [&](auto& app, auto& outside, Planted& planted) {
         planted.supported = symbolicLink(app + "\\" + kStaged, outside + "\\autostart.exe", 0);
       },
       0},
      {"a folder", [&](auto& app, auto&, Planted&) { makeFolder(app + "\\" + kStaged); }, ERROR_ACCESS_DENIED},
      {"a file another program holds",
       [&](auto& app, auto&, Planted& planted) {
         writeFile(app + "\\" + kStaged, "held");
         planted.held = CreateFileW(wide(app + "\\" + kStaged).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
       },
       ERROR_SHARING_VIOLATION},
      {"the staging folder a plain file",
       [](auto& app, auto&, Planted&) {
         RemoveDirectoryW(wide(app + "\\updates_temp").c_str());
         writeFile(app + "\\updates_temp", "not a folder");
       },
       ERROR_DIRECTORY},
      {"the staging folder a link to another folder",
       [](auto& app, auto& outside, Planted& planted) {
         RemoveDirectoryW(wide(app + "\\updates_temp").c_str());
         planted.supported = symbolicLink(app + "\\updates_temp", outside, SYMBOLIC_LINK_FLAG_DIRECTORY);
       },
       kStoppedOnLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir app, outside;
    WorkingDirectory inside(app.path());
    makeFolder(app / "updates_temp");
    writeFile(outside / "victim.exe", "someone else's program");
    Planted planted;
    c.plant(app.path(), outside.path(), planted);
    if (!planted.supported) {
      std::cout << "not made on this system: " << c.name << std::endl;
      continue;
    }
    sys::OpenResult made = sys::createFresh(kStaged, 0666);
    if (c.error) {
      ASSERT_TRUE(made.error) << "made through it";
      // Wine's open of a folder link's name fails on its own ("File not
      // found") before the attribute check that Windows reaches.
      if (c.error == kStoppedOnLink && runningOnWine())
        EXPECT_EQ(made.error->text.rfind("open " + kStaged + ": ", 0), 0u) << made.error->text;
      else
        EXPECT_EQ(made.error->text, sys::fileErrorText("open", kStaged, static_cast<long>(c.error)));
    } else {
      ASSERT_FALSE(made.error) << made.error->text;
      EXPECT_FALSE(made.file.write("new", 3));
      // Others may read the new file, but neither write nor delete it while
      // it is open: what is checked stays what was downloaded.
      EXPECT_EQ(readFile(app / kStaged), "new");
      const HANDLE writer = CreateFileW(wide(app / kStaged).c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
      EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
      EXPECT_FALSE(DeleteFileW(wide(app / kStaged).c_str()));
      EXPECT_FALSE(attributes(app / kStaged) & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY));
      made.file.close();
      EXPECT_EQ(readFile(app / kStaged), "new");
    }
    EXPECT_EQ(readFile(outside / "victim.exe"), "someone else's program");
    EXPECT_FALSE(exists(outside / "autostart.exe"));
    EXPECT_FALSE(exists(outside / "Quorla.exe"));
  }
}

TEST(RewriteInPlace, WritesOnlyAFileOfItsOwn) {
  TempDir app, outside;
  WorkingDirectory inside(app.path());
  writeFile(outside / "victim.exe", "someone else's program");

  // A file of its own is written in place, and keeps its attributes.
  writeFile(app / "Quorla.exe", "old program");
  SetFileAttributesW(wide(app / "Quorla.exe").c_str(), FILE_ATTRIBUTE_HIDDEN);
  sys::OpenResult opened = sys::rewriteInPlace("./Quorla.exe", 0755);
  ASSERT_FALSE(opened.error) << opened.error->text;
  EXPECT_FALSE(opened.file.write("new", 3));
  opened.file.close();
  EXPECT_EQ(readFile(app / "Quorla.exe"), "new");
  EXPECT_TRUE(attributes(app / "Quorla.exe") & FILE_ATTRIBUTE_HIDDEN);

  // A second name of another file is made afresh: the other file stays.
  DeleteFileW(wide(app / "Quorla.exe").c_str());
  if (CreateHardLinkW(wide(app / "Quorla.exe").c_str(), wide(outside / "victim.exe").c_str(), nullptr)) {
    opened = sys::rewriteInPlace("./Quorla.exe", 0755);
    ASSERT_FALSE(opened.error) << opened.error->text;
    EXPECT_FALSE(opened.file.write("new", 3));
    opened.file.close();
    EXPECT_EQ(readFile(app / "Quorla.exe"), "new");
  }
  EXPECT_EQ(readFile(outside / "victim.exe"), "someone else's program");

  // The program still running: the open's own refusal.
  const HANDLE running = CreateFileW(wide(app / "Quorla.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(running, INVALID_HANDLE_VALUE);
  opened = sys::rewriteInPlace("./Quorla.exe", 0755);
  CloseHandle(running);
  ASSERT_TRUE(opened.error);
  EXPECT_EQ(opened.error->text, "open ./Quorla.exe: " + systemMessage(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(readFile(app / "Quorla.exe"), "new");
}

TEST(RefuseUntrustedRedirections, GoesOnWhereTheSystemHasNoSuchPolicy) {
  sys::refuseUntrustedRedirections();
  TempDir dir;
  writeFile(dir / "a.txt", "still readable");
  EXPECT_EQ(sys::readWholeFile(dir / "a.txt").content, "still readable");
}

// --- Replacing a file ------------------------------------------------------

TEST(ReplaceFile, TargetInUseStaysAsItWas) {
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
  CloseHandle(holder);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text.rfind("open ./Quorla.exe: ", 0), 0u) << error->text;
  EXPECT_EQ(readFile(dir / "Quorla.exe"), "old program");
  EXPECT_TRUE(attributes(dir / "Quorla.exe") & FILE_ATTRIBUTE_READONLY);  // put back
  EXPECT_EQ(readFile(dir / "Quorla.exe.new"), "new program");
}

// --- Environment and command line of a new process -------------------------

namespace {

// "A=1\0B=2\0\0" from a list of entries.
std::wstring block(const std::vector<std::wstring>& entries) {
  std::wstring result;
  for (const std::wstring& entry : entries) result += entry + L'\0';
  if (entries.empty()) result += L'\0';
  return result + L'\0';
}

}  // namespace

TEST(EnvironmentBlock, DeduplicatesWithoutCaseAddsSystemRootAndSorts) {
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
    EXPECT_EQ(sys::win32::environmentBlock(current.c_str(), L"C:\\Windows"), block(c.expected));
  }
}

TEST(CommandLineArgument, QuotesOnlyWhatNeedsIt) {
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
    LPWSTR* parsed = CommandLineToArgvW((L"prog.exe " + written).c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::wstring(parsed[1]), c.argument);
    LocalFree(parsed);
  }
}

TEST(StartProcess, TheEnvironmentHasEachNameOnceAndSystemRootAlways) {
  TempDir dir;
  WorkingDirectory inside(dir.path());
  testing_support::installStandIn(dir / "Quorla.exe");
  testing_support::ScopedEnvironment environment;
  environment.unset("SYSTEMROOT");
  ASSERT_TRUE(sys::startProcess("./Quorla.exe"));
  testing_support::StartRecord record = testing_support::waitForStartRecord(dir.path());
  ASSERT_TRUE(record.written);
  wchar_t windows[MAX_PATH];
  const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  EXPECT_EQ(record.entries["systemroot"], utf8(std::wstring(windows, length)));
  EXPECT_EQ(record.entries["duplicates"], "0");
}
