// The entry point and the run: main builds the window and starts the worker,
// the worker runs the stages of one update in order.
#include <cstdio>
#include <string>
#include <thread>

#include "gui/gui.h"
#include "system/system.h"
#include "updater/installer.h"
#include "updater/release_client.h"
#include "updater/status_view.h"

namespace {

const std::string kTargetExecutable = "./Quorla.exe";
const std::string kExecutableName = "Quorla.exe";  // the target's last element
const std::string kStagingFolder = "./updates_temp";

// The release lookup and the choice of its two files; only the two addresses
// leave it. False when it failed and the error dialog is up.
bool lookUpRelease(const WorkerContext& context, AssetChoice& choice) {
  setStatus(*context.statusLine, "Checking the release on GitHub...");
  const ReleaseInfo info = fetchReleaseInfo(releaseEndpoint());
  if (info.error) {
    showError(*context.window, "Failed to retrieve data: " + info.error->text);
    return false;
  }
  if (MaybeError error = chooseAssets(info.release, kExecutableName, choice)) {
    showError(*context.window, error->text);
    return false;
  }
  return true;
}

// Each stage shows its status text first, then works; the first failure goes
// to the error dialog and ends the worker.
void runUpdate(WorkerContext context) {
  sys::sleepMilliseconds(2000);

  AssetChoice choice;
  if (!lookUpRelease(context, choice)) return;

  sys::makeDirectories(kStagingFolder, 0755);  // a failure shows up at the open
  const std::string stagedExecutable = sys::joinPath(kStagingFolder, kExecutableName);
  const std::string stagedDigest = sys::joinPath(kStagingFolder, kExecutableName + ".sha256");

  setStatus(*context.statusLine, "Downloading update...");
  if (MaybeError error = downloadWithProgress(stagedExecutable, choice.executableURL, *context.bar)) {
    showError(*context.window, error->text);
    return;
  }

  setStatus(*context.statusLine, "Loading verification hash...");
  if (MaybeError error = downloadFile(stagedDigest, choice.digestURL)) {
    showError(*context.window, error->text);
    return;
  }

  setStatus(*context.statusLine, "Checking integrity...");
  sys::ReadAllResult digest = sys::readWholeFile(stagedDigest);
  if (digest.error) {
    showError(*context.window, digest.error->text);
    return;
  }
  if (MaybeError error = checkSHA256(stagedExecutable, std::string(trimSpace(digest.content)))) {
    showError(*context.window, error->text);
    return;
  }

  setStatus(*context.statusLine, "Installing files...");
  if (MaybeError error = replaceBinary(stagedExecutable, kTargetExecutable)) {
    showError(*context.window, error->text);
    return;
  }

  setStatus(*context.statusLine, "Cleaning and starting...");
  sys::removeAll(kStagingFolder);
  sys::sleepMilliseconds(1000);
  launchApp(kTargetExecutable);
}

}  // namespace

int main() {
  sys::exitOnTerminationRequest(0);

  std::string error;
  if (!gui::init(&error)) {
    std::fprintf(stderr, "quorla-updater: cannot open a window: %s\n", error.c_str());
    return 2;
  }
  gui::Window& window = gui::newWindow("Quorla Updater");
  gui::resize(window, 400, 120);
  gui::setFixedSize(window);
  gui::centerOnScreen(window);

  // The window and its widgets live until the process ends.
  static gui::Label statusLine{"Preparing for update..."};
  static gui::ProgressBar bar;
  gui::setContent(window, statusLine, bar);

  // Never joined: every way out of the process ends it at once.
  std::thread(runUpdate, WorkerContext{&statusLine, &window, &bar}).detach();

  if (!gui::showAndRun(window, &error)) {
    std::fprintf(stderr, "quorla-updater: cannot open a window: %s\n", error.c_str());
    std::fflush(stderr);
    sys::exitProcess(2);
  }
  // The window was closed: end now, wherever the worker is.
  sys::exitProcess(0);
}
