// kill -9 in the middle of the real updater's check and installation: at a
// random moment of either, "./Quorla.exe" must be the old or the new program
// every time, never a mix or nothing.
//
// QUORLA_KILL_TRIALS sets the number of trials (default 20); scripts/fuzz.sh
// --soak runs many more.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/process.h"
#include "support/program_test.h"
#include "support/release_server.h"

namespace {

using namespace testing_support;

constexpr double kExitTimeout = 15;

// Where a trial's kill landed, from what was on disk just before it.
enum class KillPoint { BeforeTheNewFile, WhileWritingIt, AfterTheSwap, AfterTheExit };

class KillDuringInstallation : public ProgramTest {
 protected:
  KillDuringInstallation() : ProgramTest({kOldProgram, true}) {}

  void SetUp() override {
    ProgramTest::SetUp();
    publish(server_, newProgram_);
  }

  std::unique_ptr<UpdaterSession> start(const std::string& folder, const std::string& apiBase) {
    return run(UpdaterSessionOptions{folder, apiBase, 96, {}, {}});
  }

  // Waits until the staged digest file is whole (the integrity check begins)
  // or, with `onNewFile`, until the new program's file beside the target
  // appears; false when the run ended or did not get there.
  bool waitForTheStart(Process& updater, const std::string& folder, bool onNewFile) {
    const std::string digest = folder + "/updates_temp/Quorla.exe.sha256";
    const std::string fresh = folder + "/Quorla.exe.new";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && updater.running()) {
      if (onNewFile ? exists(fresh) : fileSize(digest) == 65) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }

  const std::string newProgram_ = patternBytes(24 << 20);
  const std::string oldProgram_ = "#!/bin/sh\necho old Quorla\n" + std::string(1 << 20, 'o');
};

TEST_F(KillDuringInstallation, QuorlaExeIsAlwaysTheOldOrTheNewProgram) {
  const char* setting = std::getenv("QUORLA_KILL_TRIALS");
  const int trials = setting && std::atoi(setting) > 0 ? std::atoi(setting) : 20;
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::cout << "kill trials: " << trials << ", seed " << seed << std::endl;

  // One run left alone: how long the check and the installation take here,
  // from each starting point to the new program in place.
  double fromDigest = 0, fromNewFile = 0;
  {
    TempDir folder;
    writeFile(folder / "Quorla.exe", oldProgram_, 0755);
    auto session = start(folder.path(), server_.httpUrl());
    ASSERT_EQ(session->failure(), "");
    Process& updater = session->process();
    ASSERT_TRUE(waitForTheStart(updater, folder.path(), false)) << session->output();
    const auto digestWhole = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitForTheStart(updater, folder.path(), true)) << session->output();
    const auto newFile = std::chrono::steady_clock::now();
    ASSERT_TRUE(pollUntil(60, [&] { return !exists(folder / "Quorla.exe.new"); }));
    const auto swapped = std::chrono::steady_clock::now();
    EXPECT_EQ(updater.wait(kExitTimeout), 0);
    EXPECT_TRUE(readFile(folder / "Quorla.exe") == newProgram_);
    fromDigest = std::chrono::duration<double>(swapped - digestWhole).count();
    fromNewFile = std::chrono::duration<double>(swapped - newFile).count();
    std::cout << "undisturbed: " << fromDigest << " s from the whole digest file, " << fromNewFile
              << " s from the new file to the swap" << std::endl;
  }

  std::map<KillPoint, int> landed;
  std::map<std::string, int> outcome;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TempDir folder;
    writeFile(folder / "Quorla.exe", oldProgram_, 0755);
    auto session = start(folder.path(), server_.httpUrl());
    ASSERT_EQ(session->failure(), "");
    Process& updater = session->process();
    // Half the trials count from the start of the check, half from the
    // first byte of the new file; each kills at a random moment of the span
    // that the undisturbed run took from there.
    const bool onNewFile = trial % 2 == 1;
    const double span = onNewFile ? fromNewFile : fromDigest;
    const auto delay = std::chrono::duration<double>(std::uniform_real_distribution<double>(0, span)(random));
    ASSERT_TRUE(waitForTheStart(updater, folder.path(), onNewFile)) << session->output();
    std::this_thread::sleep_for(delay);

    // Sizes only: the kill follows at once.
    KillPoint point = KillPoint::AfterTheSwap;
    if (!updater.running()) point = KillPoint::AfterTheExit;
    else if (exists(folder / "Quorla.exe.new")) point = KillPoint::WhileWritingIt;
    else if (fileSize(folder / "Quorla.exe") == oldProgram_.size()) point = KillPoint::BeforeTheNewFile;
    updater.signal(SIGKILL);
    updater.wait(kExitTimeout);
    ++landed[point];

    ASSERT_TRUE(exists(folder / "Quorla.exe")) << "Quorla.exe is gone";
    const std::string after = readFile(folder / "Quorla.exe");
    const bool isOld = after == oldProgram_, isNew = after == newProgram_;
    EXPECT_TRUE(isOld || isNew) << "Quorla.exe holds " << after.size() << " bytes that are neither program";
    ++outcome[isOld ? "old" : isNew ? "new" : "damaged"];
  }
  std::cout << "kills landed: " << landed[KillPoint::BeforeTheNewFile] << " before the new file, "
            << landed[KillPoint::WhileWritingIt] << " while it was written, " << landed[KillPoint::AfterTheSwap]
            << " after the swap, " << landed[KillPoint::AfterTheExit] << " after the exit; Quorla.exe was old "
            << outcome["old"] << ", new " << outcome["new"] << ", damaged " << outcome["damaged"] << " times" << std::endl;
}

}  // namespace
