#include "updater/updater.h"

#include "system/system.h"
#include "updater/installer.h"
#include "updater/release_client.h"
#include "updater/status_view.h"

namespace {

// The release lookup and the choice of its two files; only the two addresses
// leave it.
MaybeError lookUpRelease(AssetChoice& choice) {
  const ReleaseInfo info = fetchReleaseInfo(releaseEndpoint());
  if (info.error) return fail("Failed to retrieve data: " + info.error->text);
  return chooseAssets(info.release, updateFiles().executableName, choice);
}

}  // namespace

const UpdateFiles& updateFiles() {
  static const UpdateFiles files = [] {
    const std::string name = "Quorla.exe";
    const std::string staging = "./updates_temp";
    return UpdateFiles{name, "./" + name, staging, sys::joinPath(staging, name),
                       sys::joinPath(staging, name + ".sha256")};
  }();
  return files;
}

MaybeError checkStagedExecutable() {
  const sys::ReadAllResult digest = sys::readWholeFile(updateFiles().stagedDigest);
  if (digest.error) return digest.error;
  return checkSHA256(updateFiles().stagedExecutable, std::string(trimSpace(digest.content)));
}

MaybeError runStages(gui::Label& statusLine, gui::ProgressBar& bar) {
  const UpdateFiles& files = updateFiles();

  setStatus(statusLine, "Checking the release on GitHub...");
  AssetChoice choice;
  if (MaybeError error = lookUpRelease(choice)) return error;

  sys::makeDirectories(files.stagingFolder, 0755);  // a failure shows up at the open

  setStatus(statusLine, "Downloading update...");
  if (MaybeError error = downloadWithProgress(files.stagedExecutable, choice.executableURL, bar))
    return error;

  setStatus(statusLine, "Loading verification hash...");
  if (MaybeError error = downloadFile(files.stagedDigest, choice.digestURL)) return error;

  setStatus(statusLine, "Checking integrity...");
  if (MaybeError error = checkStagedExecutable()) return error;

  setStatus(statusLine, "Installing files...");
  return replaceBinary(files.stagedExecutable, files.target);
}

void cleanUp(gui::Label& statusLine) {
  setStatus(statusLine, "Cleaning and starting...");
  sys::removeAll(updateFiles().stagingFolder);
}

void runUpdate(WorkerContext context) {
  sys::sleepMilliseconds(2000);
  if (MaybeError error = runStages(*context.statusLine, *context.bar)) {
    showError(*context.window, error->text);
    return;
  }
  cleanUp(*context.statusLine);
  sys::sleepMilliseconds(1000);
  launchApp(updateFiles().target);
}
