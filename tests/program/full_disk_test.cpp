// A full disk at each write of the real updater: the staged program's
// download, the digest's download and the installation, each on a small
// tmpfs of the updater's own. Each run ends in the error dialog (Tab + Space
// gives status 1) with the old "./Quorla.exe" whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fault_runs.h"
#include "support/process.h"
#include "support/release_server.h"
#include "support/scripted_server.h"

namespace {

using namespace testing_support;

// The updater in its folder, made a tmpfs of `bytes` in a mount namespace of
// its own (so nothing is left mounted whatever happens), holding `program` as
// its Quorla.exe.
std::vector<std::string> onASmallDisk(const std::string& folder, std::size_t bytes, const std::string& program) {
  return {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
          R"(mount -t tmpfs -o size="$1" quorla-full "$0" && cp "$2" "$0/Quorla.exe" && cd "$0" && exec "$3")",
          folder, std::to_string(bytes), program, updaterBinary()};
}

TEST_F(FaultRuns, FullDiskAtEachWrite) {
  if (!canMountTmpfs()) GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here";
  AppFolder app;  // its Quorla.exe is copied onto each small disk
  const std::size_t page = 4096;
  const std::size_t program = (goodProgram().size() + page - 1) / page * page;
  const std::size_t old = (app.oldProgram.size() + page - 1) / page * page;
  struct Case {
    const char* name;
    std::size_t diskSize;
    std::string digestFile;
    bool digestStaged;  // the staging folder holds a digest file
    bool complete;      // ... and both its files are whole: the installation failed
  };
  const std::string digest = sha256Hex(goodProgram());
  const Case cases[] = {
      // The staged executable does not fit.
      {"ExecutableDownload", old + 16 * page, digest, false, false},
      // It does, but the digest file does not: white space after the digits is
      // trimmed, so this is a good digest file of 300 KB.
      {"DigestDownload", old + program + 16 * page, digest + std::string(300'000, ' '), true, false},
      // Both do, but the new program cannot be written beside the old one.
      {"Installation", old + program + page + 16 * page, digest + "\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    serveGoodRelease(server);
    server.route("/digest", answer(c.digestFile));
    TempDir folder;
    auto updater = start(folder.path(), server.base(), onASmallDisk(folder.path(), c.diskSize, app.target()));
    ASSERT_EQ(updater->failure(), "");
    ASSERT_GT(updater->waitForDialog(kDialogTimeout).width, 0)
        << "no dialog; status " << updater->exitStatus(0) << "\n" << updater->output();

    // The small disk is seen through the updater's own root while it runs.
    const std::string disk = "/proc/" + std::to_string(updater->process().pid()) + "/root" + folder.path();
    EXPECT_TRUE(readFile(disk + "/Quorla.exe") == app.oldProgram) << "Quorla.exe is not the old program";
    std::vector<std::string> entries, stagedFiles;
    for (const auto& entry : std::filesystem::directory_iterator(disk)) entries.push_back(entry.path().filename());
    for (const auto& entry : std::filesystem::directory_iterator(disk + "/updates_temp"))
      stagedFiles.push_back(entry.path().filename());
    std::sort(entries.begin(), entries.end());
    std::sort(stagedFiles.begin(), stagedFiles.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"Quorla.exe", "updates_temp"}));
    // Where the disk ran full: the file cut short, or none.
    const std::uint64_t executable = fileSize(disk + "/updates_temp/Quorla.exe");
    const std::uint64_t digestFile = fileSize(disk + "/updates_temp/Quorla.exe.sha256");
    if (c.digestStaged) {
      EXPECT_EQ(stagedFiles, (std::vector<std::string>{"Quorla.exe", "Quorla.exe.sha256"}));
      EXPECT_EQ(executable, goodProgram().size());
      EXPECT_EQ(digestFile == c.digestFile.size(), c.complete) << digestFile << " bytes of the digest file";
    } else {
      EXPECT_EQ(stagedFiles, std::vector<std::string>{"Quorla.exe"});
      EXPECT_LT(executable, goodProgram().size());
    }
    updater->dismissDialogWithKeys();
    EXPECT_EQ(updater->exitStatus(kExitTimeout), 1);
  }
}

}  // namespace
