/*
 * Runs one update's stages in this process under a temporary environment and working directory.
 * Posted GUI work is then drained so that the label and bar can be read in their final state.
 */
#include "support/run_in_process.h"

#include "gui/gui.h"
#include "support/environment.h"
#include "support/files.h"
#include "updater/updater.h"

namespace testing_support {

StagesOutcome runStagesIn(const std::string& folder, const std::string& apiBase,
                          const std::map<std::string, std::string>& environment) {
  ScopedEnvironment env;
  env.clearProxies();
  env.set("QUORLA_API_BASE_URL", apiBase);
  // These are set after the API base, so an entry with the same name overrides it.
  for (const auto& [name, value] : environment) env.set(name, value);
  // The run's paths are relative to the application folder.
  WorkingDirectory inFolder(folder);

  gui::Label statusLine{"Preparing for update..."};
  gui::ProgressBar bar;
  StagesOutcome outcome;
  outcome.error = runStages(statusLine, bar);
  // This applies what the stages posted for the UI thread; reading the label or bar before it
  // would miss those changes.
  gui::runPosted();
  outcome.statusLine = statusLine.text;
  outcome.progress = bar.value;
  return outcome;
}

}  // namespace testing_support
