// The integrity check, the replacement of the program and its restart, on real
// files in a temporary folder laid out like the application's folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/files.h"
#include "support/program_bytes.h"
#include "support/stand_in.h"
#include "system/system.h"
#include "updater/installer.h"
#include "updater/updater.h"

namespace {

using testing_support::openDescriptorCount;
using testing_support::TempDir;
using testing_support::WorkingDirectory;
using testing_support::installStandIn;
using testing_support::StartRecord;
using testing_support::waitForStartRecord;
using testing_support::exists;
using testing_support::holds;
using testing_support::programBytes;
using testing_support::isDirectory;
using testing_support::readFile;
using testing_support::sha256Hex;
using testing_support::writeFile;

// Target path in the relative form the updater uses, so it resolves inside AppFolder's temporary
// folder and error messages echo it as written, e.g. "open ./Quorla.exe: Permission denied".
const std::string kTarget = "./Quorla.exe";
// The digest the check reports for zero bytes: an empty staged file and a read that fails before
// any byte both show this as the computed side.
const std::string kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Builds the check's whole mismatch message, expected digest first and computed second, so tests
// compare complete texts rather than searching for a part.
std::string mismatch(const std::string& expected, const std::string& computed) {
  return "хеш не совпал. Ожидали: " + expected + ", получили: " + computed;
}

// Returns the permission bits together with setuid, setgid and sticky, read with lstat so a link
// reports its own mode and not its target's; a missing path gives 0.
unsigned modeOf(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// True only when the path itself is a regular file; with lstat a symbolic link at the path does
// not count as the file it names.
bool isRegularFile(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// umask cannot be read without being set, so it is set to 0 to learn the old mask, which is then
// put straight back.
unsigned currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The application's folder: the test runs inside it, as the updater does, so
// that paths and messages have their real relative form.
class AppFolder : public testing::Test {
 protected:
  // Runs after the members are built, so the working directory is already dir_ and the staging
  // folder is made inside the temporary folder.
  void SetUp() override { ASSERT_TRUE(sys::makeDirectories("./updates_temp")); }

  // Staged paths joined the way the installer names them, relative to the working folder.
  const std::string stagedExecutable = sys::joinPath("./updates_temp", "Quorla.exe");
  const std::string stagedDigest = sys::joinPath("./updates_temp", "Quorla.exe.sha256");

  // Declared before inFolder_, so it exists when the working directory moves into it; members are
  // destroyed in reverse order, so the directory is restored before dir_ goes away.
  TempDir dir_;

 private:
  WorkingDirectory inFolder_{dir_.path()};
};

// --- White space ------------------------------------------------------------

TEST(TrimSpace, RemovesWhiteSpaceAtBothEndsOnly) {
  // The cases trim Unicode white space only as complete UTF-8 sequences (U+0085, U+00A0, U+1680,
  // U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). A stray byte is kept even when it
  // matches part of one: in the last case the complete U+00A0 at the end is removed and the lone
  // 0xA0 before it stays.
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {" \t\n\v\f\rabc \t\n\v\f\r", "abc"},
      {"a b\tc", "a b\tc"},
      {" \r\n\t ", ""},
      {"\u0085abc\u0085", "abc"},
      {"\u00A0abc\u00A0", "abc"},
      {"\u1680\u2000\u2001\u2002\u2003\u2004abc\u2005\u2006\u2007\u2008\u2009\u200A", "abc"},
      {"\u2028\u2029abc\u202F\u205F", "abc"},
      {"\u3000abc\u3000\n", "abc"},
      {"\r\n\u00A0 \u3000", ""},
      // Not white space: the byte-order mark and other invisible characters.
      {"\uFEFFabc\uFEFF", "\uFEFFabc\uFEFF"},
      {" \uFEFF abc", "\uFEFF abc"},
      {"\u200Babc\u200B", "\u200Babc\u200B"},
      {"\u180Eabc\u180E", "\u180Eabc\u180E"},
      {"\u00A1abc", "\u00A1abc"},
      // Broken UTF-8 is not white space, even when its bytes resemble it.
      {"\xA0" "abc\xA0", "\xA0" "abc\xA0"},
      {"\xC2" " abc \xC2", "\xC2" " abc \xC2"},
      {"\xC0\xA0" "abc\xC0\xA0", "\xC0\xA0" "abc\xC0\xA0"},
      {"\xE3\x80" "abc\x80\x80", "\xE3\x80" "abc\x80\x80"},
      {"\xFF abc ", "\xFF abc"},
      {" abc\x85", "abc\x85"},
      {"abc\xA0\xC2\xA0", "abc\xA0"},
  };
  // PrintToString shows the input with its bytes escaped, so a failing case made of invisible
  // characters can be identified.
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(trimSpace(c.text)), c.trimmed) << testing::PrintToString(c.text);
  }
}

// --- Integrity check ----------------------------------------------------------

std::string upper(std::string text) {
  // Casts through unsigned char because toupper needs a value representable as unsigned char; the
  // hex digits a to f become A to F and the other digits are unchanged.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Upper-cases only the even positions, e.g. "abcd" becomes "AbCd", so one digest carries both
// cases.
std::string mixed(std::string text) {
  for (std::size_t i = 0; i < text.size(); i += 2)
    text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  return text;
}

// A case with a null shownOnMismatch must pass. Any other case must fail, and the expected part of
// its message is the digest file's text with white space trimmed at both ends. So inner spaces, a
// second line, a listing's file name, an algorithm tag, a byte-order mark or a length other than
// 64 digits all fail, while case and surrounding white space do not matter.
TEST_F(AppFolder, DigestFileForms) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& hex)> digestFile;
    // The expected text the mismatch message shows; null when the check passes.
    std::function<std::string(const std::string& hex)> shownOnMismatch;
  };
  using H = const std::string&;
  const Case cases[] = {
      {"bare", [](H h) { return h; }, nullptr},
      {"line feed", [](H h) { return h + "\n"; }, nullptr},
      {"carriage return and line feed", [](H h) { return h + "\r\n"; }, nullptr},
      {"upper case", [](H h) { return upper(h) + "\n"; }, nullptr},
      {"mixed case", [](H h) { return mixed(h); }, nullptr},
      {"ASCII white space", [](H h) { return " \t\v\f" + h + " \t\r\n\r\n"; }, nullptr},
      {"no-break spaces", [](H h) { return "\u00A0" + h + "\u00A0"; }, nullptr},
      {"ideographic spaces", [](H h) { return "\u3000" + upper(h) + "\u3000\r\n"; }, nullptr},
      {"byte-order mark", [](H h) { return "\uFEFF" + h + "\n"; },
       [](H h) { return "\uFEFF" + h; }},
      {"checksum listing", [](H h) { return h + "  Quorla.exe\n"; },
       [](H h) { return h + "  Quorla.exe"; }},
      {"algorithm tag", [](H h) { return "SHA256:" + h; }, [](H h) { return "SHA256:" + h; }},
      {"empty", [](H) { return ""; }, [](H) { return ""; }},
      {"white space only", [](H) { return " \r\n\t\u3000\n"; }, [](H) { return ""; }},
      {"40 digits", [](H h) { return h.substr(0, 40) + "\n"; }, [](H h) { return h.substr(0, 40); }},
      {"128 digits", [](H h) { return h + h + "\n"; }, [](H h) { return h + h; }},
      {"63 digits", [](H h) { return h.substr(0, 63); }, [](H h) { return h.substr(0, 63); }},
      {"space inside", [](H h) { return h.substr(0, 32) + " " + h.substr(32); },
       [](H h) { return h.substr(0, 32) + " " + h.substr(32); }},
      {"second line", [](H h) { return h + "\n" + h + "\n"; }, [](H h) { return h + "\n" + h; }},
      {"non-ASCII in place of two digits", [](H h) { return h.substr(0, 62) + "\u00E9"; },
       [](H h) { return h.substr(0, 62) + "\u00E9"; }},
      {"fullwidth digit", [](H h) { return "\uFF10" + h.substr(1); },
       [](H h) { return "\uFF10" + h.substr(1); }},
      {"another file's digest", [](H) { return sha256Hex("other"); },
       [](H) { return sha256Hex("other"); }},
  };

  // A single staged program serves every case; only the digest file is rewritten on each round.
  const std::string program = programBytes('q');
  const std::string computed = sha256Hex(program);
  writeFile(stagedExecutable, program, 0644);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the digest file left by the one before.
    writeFile(stagedDigest, c.digestFile(computed));
    MaybeError error = checkStagedExecutable();
    if (!c.shownOnMismatch) {
      EXPECT_FALSE(error) << error->text;
    } else {
      // With no error there is no text to compare, so the case is reported and skipped.
      if (!error) {
        ADD_FAILURE() << "passed";
        continue;
      }
      // The computed side is always the staged program's digest; only the expected side differs
      // from case to case.
      EXPECT_EQ(error->text, mismatch(c.shownOnMismatch(computed), computed));
    }
  }
}

// An empty file is hashed like any other: it passes with the zero-byte digest and fails against
// the digest of one space, with kEmptySha256 shown as computed.
TEST_F(AppFolder, EmptyExecutablePassesOnlyWithTheDigestOfNoBytes) {
  writeFile(stagedExecutable, "");
  writeFile(stagedDigest, kEmptySha256 + "\n");
  EXPECT_FALSE(checkStagedExecutable());

  const std::string other = sha256Hex(" ");
  writeFile(stagedDigest, other + "\n");
  MaybeError error = checkStagedExecutable();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, mismatch(other, kEmptySha256));
}

TEST_F(AppFolder, MismatchShowsTheExpectedTextVerbatim) {
  writeFile(stagedExecutable, "x");
  // Printf directives, braces, a backslash sequence and 500 digits past a digest's length must all
  // reach the message unchanged; only the line feeds around the text are trimmed.
  const std::string odd = "%s%d 100% %n %%s {} \\n " + std::string(500, 'F');
  writeFile(stagedDigest, "\n" + odd + "\n");
  MaybeError error = checkStagedExecutable();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "хеш не совпал. Ожидали: " + odd + ", получили: " + sha256Hex("x"));
}

TEST_F(AppFolder, UnreadableFilesGiveTheirOpenError) {
  // The digest file is read first: with both missing, its error is the one.
  MaybeError error = checkStagedExecutable();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "open updates_temp/Quorla.exe.sha256: No such file or directory");

  // Once the digest file exists, opening the executable is the next failure, so its content is
  // never compared.
  writeFile(stagedDigest, sha256Hex("x"));
  error = checkStagedExecutable();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "open updates_temp/Quorla.exe: No such file or directory");
}

TEST_F(AppFolder, ReadErrorWhileHashingEndsInTheMismatch) {
  // A folder opens for reading, but its first read fails: nothing was hashed.
  ASSERT_TRUE(sys::makeDirectories(stagedExecutable));
  // The expected digest is passed directly, so no digest file takes part.
  const std::string expected = sha256Hex("the real program");
  MaybeError error = checkSHA256(stagedExecutable, expected);
  ASSERT_TRUE(error);
  // The failed read is not reported as an error of its own: the computed side is the zero-byte
  // digest, which leads to the mismatch.
  EXPECT_EQ(error->text, mismatch(expected, kEmptySha256));
}

TEST_F(AppFolder, CheckLeavesNoFileOpen) {
  writeFile(stagedExecutable, programBytes('z'));
  const std::string good = sha256Hex(programBytes('z'));
  // Counted before 60 checks that pass, mismatch or fail to open; a descriptor left behind by any
  // of these paths would show as growth.
  const int before = openDescriptorCount();
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(checkSHA256(stagedExecutable, good));
    EXPECT_TRUE(checkSHA256(stagedExecutable, kEmptySha256));
    EXPECT_TRUE(checkSHA256("./updates_temp/missing", good));
  }
  EXPECT_EQ(openDescriptorCount(), before);
}

// --- Replacement ------------------------------------------------------------

// What only Linux has: the new program's mode follows the umask, whatever
// stood there, and a symbolic link at the target is replaced itself, the
// program it named left alone. The states every platform has, and the
// failures that keep the old program: replacement_test.cpp.
TEST_F(AppFolder, ReplacementTakesTheUmasksModeAndReplacesALinkItself) {
  // Each case prepares a different kind of target: a writable program, a read-only one, and a
  // symbolic link to another file.
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"an old program", [] { writeFile(kTarget, programBytes('o'), 0755); }},
      {"a read-only program", [] { writeFile(kTarget, programBytes('o'), 0444); }},
      {"a link to another program",
       [] {
         writeFile("elsewhere.exe", "elsewhere", 0755);
         symlink("elsewhere.exe", kTarget.c_str());
       }},
  };

  const std::string program = programBytes('n');
  // The new mode comes from 0755 and the umask alone, e.g. 0755 & ~022 = 0755 and 0755 & ~027 =
  // 0750, whatever the old file's mode was.
  const unsigned expectedMode = 0755u & ~currentUmask();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever the previous case left at the target, including the link.
    sys::removeAll(kTarget);
    // Staged at 0644, so a result based on 0755 cannot have been copied from the staged file.
    writeFile(stagedExecutable, program, 0644);
    c.prepare();

    // An error has no result to check, so the case is reported and the rest is skipped.
    MaybeError error = replaceBinary(stagedExecutable, kTarget);
    if (error) {
      ADD_FAILURE() << error->text;
      continue;
    }
    // The target must now be a plain file and no longer a link.
    EXPECT_TRUE(isRegularFile(kTarget));
    EXPECT_TRUE(holds(kTarget, program));
    EXPECT_EQ(modeOf(kTarget), expectedMode);
    // The temporary file made beside the target during the replacement must be gone.
    EXPECT_FALSE(exists(kTarget + ".new"));
  }
  // The file the link named keeps its content: the link was replaced, not followed.
  EXPECT_EQ(readFile("elsewhere.exe"), "elsewhere");
}

// A folder that takes no new entries: the new program cannot be made beside
// the target, so the target itself is written in place where it can be
// opened for writing, and its open's failure is reported where it cannot.
TEST_F(AppFolder, ReplacementInAFolderWithoutWriteRightsWritesTheTargetInPlace) {
  // message is the text the child prints to stderr; the death-test pattern matches it exactly.
  struct Case {
    const char* name;
    unsigned targetMode;
    const char* message;  // the child's outcome
  };
  const Case cases[] = {
      {"a target open to writing", 0777, "no error"},
      {"a read-only target", 0555, "open ./Quorla.exe: Permission denied"},
  };
  const std::string old = programBytes('o'), program = programBytes('n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // chmod sets the exact mode compared at the end.
    writeFile(kTarget, old, c.targetMode);
    ASSERT_EQ(chmod(kTarget.c_str(), c.targetMode), 0);
    writeFile(stagedExecutable, program);
    // Taken away after the files are in place, so nothing new, such as Quorla.exe.new, can be
    // created in the folder.
    ASSERT_EQ(chmod(".", 0555), 0);
    // The superuser writes anywhere: the child gives up its rights first.
    EXPECT_EXIT(
        {
          if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) sys::exitProcess(10);
          MaybeError failed = replaceBinary(stagedExecutable, kTarget);
          std::fputs(failed ? failed->text.c_str() : "no error", stderr);
          sys::exitProcess(0);
        },
        testing::ExitedWithCode(0), std::string("^") + c.message + "$");
    // Write rights are restored in the parent before the checks, because removing the target needs
    // them.
    chmod(".", 0755);
    // The expected message tells which content the target must now hold.
    const bool written = std::string(c.message) == "no error";
    EXPECT_TRUE(holds(kTarget, written ? program : old));
    // Writing in place keeps the file's own mode, unlike the umask-based mode of a replacement.
    EXPECT_EQ(modeOf(kTarget), c.targetMode);  // the file itself, kept
    EXPECT_FALSE(exists(kTarget + ".new"));
    sys::removeFile(kTarget);
  }
}

// The write is cut off part way through; the old program, its mode and a clean folder must
// survive.
TEST_F(AppFolder, FullDiskDuringTheWriteLeavesTheOldProgram) {
  const std::string old = programBytes('o');
  writeFile(kTarget, old, 0755);
  // 300000 bytes, far past the 64 KiB file size limit set in the child, so the write fails in the
  // middle.
  writeFile(stagedExecutable, programBytes('n', 300000));

  // A file size limit stands in for a full disk; it is set in a child only.
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 64 * 1024;
        setrlimit(RLIMIT_FSIZE, &limit);
        MaybeError failed = replaceBinary(stagedExecutable, kTarget);
        std::fputs(failed ? failed->text.c_str() : "no error", stderr);
        sys::exitProcess(failed ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^write \\./Quorla\\.exe: File too large$");

  // Checked in the parent once the child has ended, where no size limit applies.
  EXPECT_TRUE(holds(kTarget, old));
  EXPECT_EQ(modeOf(kTarget), 0755u);
  EXPECT_FALSE(exists(kTarget + ".new"));
}

// --- Restart ----------------------------------------------------------------

void announceAtExit() { std::fputs("clean-up ran\n", stderr); }

// The atexit handler would print to stderr, and "^$" requires stderr to stay empty, so launchApp
// must end the process with status 0 without running exit-time handlers.
TEST_F(AppFolder, LaunchStartsTheProgramAndEndsWithStatusZero) {
  installStandIn(kTarget);
  EXPECT_EXIT(
      {
        std::atexit(announceAtExit);
        launchApp(kTarget);
      },
      testing::ExitedWithCode(0), "^$");
  // The started program leaves a record; waiting for it in the parent proves the start happened
  // even though the child ended at once.
  const StartRecord record = waitForStartRecord(dir_.path());
  ASSERT_TRUE(record.written);
  // The program gets only its own path as an argument, in the relative form it was given.
  EXPECT_EQ(record.argumentCount, "1");
  EXPECT_EQ(record.commandLine, "./Quorla.exe");
}

// Whether the target is missing, not runnable, not executable or a folder, launchApp still ends
// with status 0 and no handler output.
TEST_F(AppFolder, LaunchEndsWithStatusZeroWhenTheStartFails) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"missing", [] {}},
      {"not a program", [] { writeFile(kTarget, "MZ not really\n", 0755); }},
      {"not executable", [] { writeFile(kTarget, programBytes('n'), 0644); }},
      {"a folder", [] { sys::makeDirectories(kTarget); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's target, which may be a folder.
    sys::removeAll(kTarget);
    c.prepare();
    EXPECT_EXIT(
        {
          std::atexit(announceAtExit);
          launchApp(kTarget);
        },
        testing::ExitedWithCode(0), "^$");
  }
}

}  // namespace
