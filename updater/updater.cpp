#include "updater/updater.h"

#include <string_view>
#include <utility>

#include "system/system.h"
#include "updater/installer.h"
#include "updater/release_client.h"
#include "updater/status_view.h"

namespace {

// The release lookup and the choice of its two files; only the two addresses
// leave it.
MaybeError lookUpRelease(AssetChoice& choice) {
  const std::string& name = updateFiles().executableName;
  const ReleaseInfo info = fetchReleaseInfo(releaseEndpoint(), {name, digestAssetName(name)});
  if (info.error) return fail("Failed to retrieve data: " + info.error->text);
  return chooseAssets(info.release, name, choice);
}

}  // namespace

const UpdateFiles& updateFiles() {
  static const UpdateFiles files = [] {
    const std::string name = "Quorla.exe";
    const std::string staging = "./updates_temp";
    return UpdateFiles{name, "./" + name, staging, sys::joinPath(staging, name),
                       sys::joinPath(staging, digestAssetName(name))};
  }();
  return files;
}

MaybeError checkStagedExecutable() {
  sys::OpenResult digestFile = sys::openFile(updateFiles().stagedDigest, sys::OpenMode::ReadNoFollow);
  if (digestFile.error) return digestFile.error;
  sys::OpenResult executable = sys::openFile(updateFiles().stagedExecutable, sys::OpenMode::ReadNoFollow);
  // The digest file is read first: its failure is the one reported.
  if (executable.error) {
    sys::ReadAllResult digest = sys::readWholeFile(digestFile.file);
    return digest.error ? digest.error : executable.error;
  }
  return checkStagedExecutable(digestFile.file, executable.file, nullptr);
}

MaybeError checkStagedExecutable(sys::File& digestFile, sys::File& executable, NewProgram* copy) {
  sys::ReadAllResult digest = sys::readWholeFile(digestFile);
  if (digest.error) return digest.error;
  // Trimmed in place: a digest file can be as large as a program, and the
  // mismatch message quotes it whole.
  const std::string_view kept = trimSpace(digest.content);
  const std::size_t begin = static_cast<std::size_t>(kept.data() - digest.content.data());
  digest.content.erase(begin + kept.size());
  digest.content.erase(0, begin);
  return checkSHA256(executable, digest.content, copy);
}

MaybeError runStages(gui::Label& statusLine, gui::ProgressBar& bar) {
  const UpdateFiles& files = updateFiles();

  setStatus(statusLine, "Checking the release on GitHub...");
  AssetChoice choice;
  if (MaybeError error = lookUpRelease(choice)) return error;

  sys::makeDirectories(files.stagingFolder, 0755);  // a failure shows up at the open

  // Both staged files stay open from their downloads to the end of the
  // installation, and are read back only through these handles: a name
  // changed in between changes nothing that is checked or installed.
  setStatus(statusLine, "Downloading update...");
  sys::File executable;
  if (MaybeError error = downloadWithProgress(files.stagedExecutable, choice.executableURL, bar, &executable))
    return error;

  setStatus(statusLine, "Loading verification hash...");
  sys::File digestFile;
  if (MaybeError error = downloadFile(files.stagedDigest, choice.digestURL, &digestFile)) return error;

  setStatus(statusLine, "Checking integrity...");
  NewProgram program(files.target);
  if (MaybeError error = checkStagedExecutable(digestFile, executable, &program)) return error;

  setStatus(statusLine, "Installing files...");
  return program.install();
}

void cleanUp(gui::Label& statusLine) {
  setStatus(statusLine, "Cleaning and starting...");
  sys::removeAll(updateFiles().stagingFolder);
}

void runUpdate(WorkerContext context) {
  sys::refuseUntrustedRedirections();
  sys::sleepMilliseconds(2000);
  if (MaybeError error = runStages(*context.statusLine, *context.bar)) {
    showError(*context.window, std::move(error->text));
    return;
  }
  cleanUp(*context.statusLine);
  sys::sleepMilliseconds(1000);
  launchApp(updateFiles().target);
}
