// An application folder that others can write to, through the real updater:
// names planted where the run writes, a local process racing it for the new
// program's name, and the staged program rewritten behind the check. Nothing
// outside the folder may change, and a run ends either in a completed update
// or in the dialog with the open's file error text; what is installed is
// exactly the release's program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/program_test.h"
#include "support/release_server.h"
#include "support/run_in_process.h"
#include "support/updater_session.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

std::string newProgram() { return readFile(QUORLA_FAKE_APP); }

// Every entry under `folder` as it stands, links not followed: its kind, and
// a file's content digest or a link's target.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    const std::string name = fs::relative(it->path(), folder).string();
    const fs::file_status status = it->symlink_status(ignored);
    if (fs::is_symlink(status))
      entries[name] = "link to " + fs::read_symlink(it->path(), ignored).string();
    else if (fs::is_directory(status))
      entries[name] = "folder";
    else if (fs::is_regular_file(status))
      entries[name] = "file " + sha256Hex(readFile(it->path().string())).substr(0, 16);
    else
      entries[name] = "other";
  }
  return entries;
}

bool isPlainFile(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

class HostileFolder : public ProgramTest {
 protected:
  HostileFolder() : ProgramTest({kOldProgram, true}) {}

  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    writeFile(outside_ / "victim.exe", "a program of someone else's\n", 0755);
    makeFolder(outside_ / "other");
    writeFile(outside_ / "other/Quorla.exe", "another folder's program\n", 0755);
    publish(server_, newProgram());
  }

  std::unique_ptr<UpdaterSession> start(std::vector<std::string> command = {}) {
    return run(UpdaterSessionOptions{"", server_.httpUrl(), 96, {}, std::move(command)});
  }

  // A release whose digest comes slowly, a byte at a time over 2 s: the
  // staged program is whole and waits meanwhile.
  std::unique_ptr<UpdaterSession> startWithASlowDigest() {
    return run(publishAddresses(server_, {server_.httpUrl("/download/Quorla.exe"),
                                          server_.httpUrl("/download/Quorla.exe.sha256?trickle=2&piece=1")}));
  }

  bool digestRequested() const {
    for (const LoggedRequest& request : server_.requests())
      if (request.path == "/download/Quorla.exe.sha256") return true;
    return false;
  }

  TempDir outside_;
};

// ---- Names planted where the run writes ---------------------------------------

struct PlantedName {
  const char* name;
  std::function<void(const std::string& app, const std::string& outside)> plant;
  // Empty: the update completes. Else the dialog's message, the open's file
  // error text.
  const char* message;
  bool inAMountNamespace = false;  // plant() runs in the updater's namespace
};

void link(const std::string& target, const std::string& name) { ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0); }

TEST_F(HostileFolder, PlantedNamesAreNeverWrittenThrough) {
  const PlantedName cases[] = {
      {"staged program a link to an outside file",
       [](auto& app, auto& outside) { link(outside + "/victim.exe", app + "/updates_temp/Quorla.exe"); }},
      {"staged digest a link to an outside file",
       [](auto& app, auto& outside) { link(outside + "/victim.exe", app + "/updates_temp/Quorla.exe.sha256"); }},
      {"staged program a dangling link",
       [](auto& app, auto& outside) { link(outside + "/autostart.exe", app + "/updates_temp/Quorla.exe"); }},
      {"staged program a hard link to an outside file",
       [](auto& app, auto& outside) {
         ASSERT_EQ(::link((outside + "/victim.exe").c_str(), (app + "/updates_temp/Quorla.exe").c_str()), 0);
       }},
      {"staged program a named pipe",
       [](auto& app, auto&) { ASSERT_EQ(mkfifo((app + "/updates_temp/Quorla.exe").c_str(), 0644), 0); }},
      {"staged digest a link to /dev/zero",
       [](auto& app, auto&) { link("/dev/zero", app + "/updates_temp/Quorla.exe.sha256"); }},
      {"new program a link to an outside file",
       [](auto& app, auto& outside) { link(outside + "/victim.exe", app + "/Quorla.exe.new"); }},
      {"new program a dangling link",
       [](auto& app, auto& outside) { link(outside + "/autostart.exe", app + "/Quorla.exe.new"); }},
      {"new program a hard link to an outside file",
       [](auto& app, auto& outside) {
         ASSERT_EQ(::link((outside + "/victim.exe").c_str(), (app + "/Quorla.exe.new").c_str()), 0);
       }},
      {"target a link to an outside program",
       [](auto& app, auto& outside) {
         fs::remove(app + "/Quorla.exe");
         link(outside + "/victim.exe", app + "/Quorla.exe");
       }},
      {"staging folder a link to another folder",
       [](auto& app, auto& outside) {
         fs::remove_all(app + "/updates_temp");
         link(outside + "/other", app + "/updates_temp");
       },
       "open updates_temp/Quorla.exe: Not a directory"},
      {"staging folder a mount point",
       [](auto&, auto&) {}, "open updates_temp/Quorla.exe: Invalid cross-device link", true},
  };
  const bool canMount = canMountTmpfs();
  for (const PlantedName& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.inAMountNamespace && !canMount) {
      std::cout << "skipped (no tmpfs in a mount namespace here): " << c.name << std::endl;
      continue;
    }
    // A fresh folder for each: the last run's new program is no concern here.
    fs::remove_all(app_ / "updates_temp");
    fs::remove_all(app_ / "Quorla.exe.new");
    fs::remove(app_ / "Quorla.exe");
    writeFile(app_ / "Quorla.exe", kOldProgram, 0755);
    makeFolder(app_ / "updates_temp");
    writeFile(app_ / "updates_temp/leftover.txt", "from an earlier run");
    c.plant(app_.path(), outside_.path());
    const auto outsideBefore = snapshot(outside_.path());

    if (c.message && !c.inAMountNamespace) {
      StagesOutcome outcome = runStagesIn(app_.path(), server_.httpUrl());
      ASSERT_TRUE(outcome.error) << "the run went through";
      EXPECT_EQ(outcome.error->text, c.message);
      EXPECT_EQ(readFile(app_ / "Quorla.exe"), kOldProgram);
    }

    std::vector<std::string> command;
    if (c.inAMountNamespace)
      command = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                 R"(mount -t tmpfs -o size=8m quorla-staging "$0/updates_temp" && exec "$1")", app_.path(),
                 updaterBinary()};
    auto session = start(command);
    ASSERT_EQ(session->failure(), "");
    if (c.message) {
      ASSERT_GT(session->waitForDialog().width, 0) << "no dialog; updater output:\n" << session->output();
      session->dismissDialogWithKeys();
      EXPECT_EQ(session->exitStatus(), 1);
      EXPECT_EQ(readFile(app_ / "Quorla.exe"), kOldProgram);
    } else {
      EXPECT_EQ(session->exitStatus(30), 0) << session->output();
      EXPECT_TRUE(isPlainFile(app_ / "Quorla.exe")) << "Quorla.exe is not a file of its own";
      EXPECT_TRUE(readFile(app_ / "Quorla.exe") == newProgram()) << "Quorla.exe is not the release's program";
      EXPECT_FALSE(exists(app_ / "updates_temp"));
      EXPECT_FALSE(exists(app_ / "Quorla.exe.new"));
    }
    EXPECT_EQ(snapshot(outside_.path()), outsideBefore) << "something outside the folder changed";
    fs::remove(app_ / "started.txt");
  }
}

// ---- A local process racing for the new program's name ----------------------------

// Plants a link at `name` again and again, for as long as it lives, whenever
// the name is free: the moment between a removal and a creation is its aim.
class LinkPlanter {
 public:
  LinkPlanter(const std::string& target, const std::string& name) {
    pid_ = fork();
    if (pid_ == 0) {
      for (;;) symlink(target.c_str(), name.c_str());
    }
  }
  ~LinkPlanter() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  LinkPlanter(const LinkPlanter&) = delete;
  LinkPlanter& operator=(const LinkPlanter&) = delete;

 private:
  pid_t pid_ = -1;
};

TEST_F(HostileFolder, LinksPlantedInALoopAtTheNewProgramsNameAreNeverFollowed) {
  const auto outsideBefore = snapshot(outside_.path());
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    fs::remove(app_ / "Quorla.exe");
    writeFile(app_ / "Quorla.exe", kOldProgram, 0755);
    auto session = start();
    ASSERT_EQ(session->failure(), "");
    {
      LinkPlanter planter(outside_ / "victim.exe", app_ / "Quorla.exe.new");
      EXPECT_EQ(session->exitStatus(30), 0) << session->output();
    }
    EXPECT_TRUE(isPlainFile(app_ / "Quorla.exe")) << "Quorla.exe is not a file of its own";
    EXPECT_TRUE(readFile(app_ / "Quorla.exe") == newProgram()) << "Quorla.exe is not the release's program";
    EXPECT_EQ(snapshot(outside_.path()), outsideBefore) << "something outside the folder changed";
    fs::remove(app_ / "Quorla.exe.new");  // the planter's last link
    fs::remove(app_ / "started.txt");
  }
}

// ---- The staged program rewritten behind the check -----------------------------------

// The read position of the updater's descriptor on `path`, or -1.
long long readPosition(int pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(fds, ignored)) {
    if (fs::read_symlink(entry.path(), ignored).string() != path) continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string());
    std::string key;
    long long position;
    if (info >> key >> position && key == "pos:") return position;
  }
  return -1;
}

// Rewrites the staged program in place, through a descriptor of its own, as
// a local process that can write it would.
void rewriteInPlace(const std::string& path, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.is_open()) << path;
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(HostileFolder, AStagedProgramRewrittenAfterItsCheckIsNeverInstalled) {
  // Large enough that the check's read is seen at its end, before the
  // installation is over.
  const std::string program = patternBytes(96u << 20);
  const std::string hostile = std::string(program.size(), 'H');
  publish(server_, program);
  const std::string staged = fs::canonical(app_.path()).string() + "/updates_temp/Quorla.exe";

  auto session = startWithASlowDigest();
  ASSERT_EQ(session->failure(), "");
  const int pid = session->process().pid();
  const long long size = static_cast<long long>(program.size());
  // The download leaves the descriptor at the end; the check goes back to
  // the start and reads to the end again. Then every byte has been checked.
  ASSERT_TRUE(pollUntil(60, [&] { return digestRequested(); }));
  ASSERT_TRUE(pollUntil(60, [&] {
    const long long at = readPosition(pid, staged);
    return at >= 0 && at < size;
  })) << "the check never began reading\n" << session->output();
  ASSERT_TRUE(pollUntil(60, [&] { return readPosition(pid, staged) == size; }))
      << "the check never read to the end\n" << session->output();
  rewriteInPlace(staged, hostile);

  EXPECT_EQ(session->exitStatus(60), 0) << session->output();
  const std::string installed = readFile(app_ / "Quorla.exe");
  EXPECT_TRUE(installed == program) << "Quorla.exe is not the checked program (" << installed.size() << " bytes)";
}

// Rewritten before its check, the program fails the check: the old program stays.
TEST_F(HostileFolder, AStagedProgramRewrittenBeforeItsCheckFailsIt) {
  const std::string program = newProgram();
  auto session = startWithASlowDigest();
  ASSERT_EQ(session->failure(), "");
  ASSERT_TRUE(pollUntil(30, [&] { return digestRequested(); }));
  rewriteInPlace(app_ / "updates_temp/Quorla.exe", std::string(program.size(), 'H'));
  ASSERT_GT(session->waitForDialog().width, 0) << "no dialog; updater output:\n" << session->output();
  session->dismissDialogWithKeys();
  EXPECT_EQ(session->exitStatus(), 1);
  EXPECT_EQ(readFile(app_ / "Quorla.exe"), kOldProgram);
  EXPECT_FALSE(exists(app_ / "Quorla.exe.new"));
}

}  // namespace
