#include "updater/updater.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/system.h"
#include "updater/installer.h"
#include "updater/release_client.h"
#include "updater/run_settings.h"
#include "updater/status_view.h"

namespace {

// The release lookup and the choice of the run's files; only their addresses
// leave it, in the order of the run's list.
MaybeError lookUpRelease(std::vector<std::string>& urls) {
  const std::vector<std::string> names = releaseAssetNames();
  const ReleaseInfo info = fetchReleaseInfo(releaseEndpoint(), names);
  if (info.error) return fail("Failed to retrieve data: " + info.error->text);
  return chooseAssets(info.release, names, urls);
}

// One file's download into its staged path, handed over still open. The bar
// follows the download it is given to.
MaybeError download(const ReleaseFile& file, const std::string& url, gui::ProgressBar& bar, sys::File& staged) {
  if (file.barFollows) return downloadWithProgress(file.staged, url, progressOn(bar), &staged);
  return downloadFile(file.staged, url, &staged);
}

}  // namespace

MaybeError checkStagedExecutable() {
  sys::OpenResult digestFile = sys::openFile(releaseFile(ReleaseFileUse::Digest).staged, sys::OpenMode::ReadNoFollow);
  if (digestFile.error) return digestFile.error;
  sys::OpenResult executable = sys::openFile(releaseFile(ReleaseFileUse::Program).staged, sys::OpenMode::ReadNoFollow);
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
  const RunSettings& run = runSettings();

  setStatus(statusLine, "Checking the release on GitHub...");
  std::vector<std::string> urls;
  if (MaybeError error = lookUpRelease(urls)) return error;

  sys::makeDirectories(run.stagingFolder, 0755);  // a failure shows up at the open

  // The staged files stay open from their downloads to the end of the
  // installation, and are read back only through these handles: a name
  // changed in between changes nothing that is checked or installed.
  std::vector<sys::File> staged(run.files.size());
  for (std::size_t i = 0; i < run.files.size(); ++i) {
    setStatus(statusLine, run.files[i].status);
    if (MaybeError error = download(run.files[i], urls[i], bar, staged[i])) return error;
  }

  setStatus(statusLine, "Checking integrity...");
  NewProgram program(run.target);
  if (MaybeError error = checkStagedExecutable(staged[releaseFileIndex(ReleaseFileUse::Digest)],
                                               staged[releaseFileIndex(ReleaseFileUse::Program)], &program))
    return error;

  setStatus(statusLine, "Installing files...");
  return program.install();
}

void cleanUp(gui::Label& statusLine) {
  setStatus(statusLine, "Cleaning and starting...");
  sys::removeAll(runSettings().stagingFolder);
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
  launchApp(runSettings().target);
}
