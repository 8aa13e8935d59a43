#include "support/run_in_process.h"

#include <unistd.h>

#include <stdexcept>

#include "gui/gui.h"
#include "support/environment.h"
#include "updater/updater.h"

namespace testing_support {

namespace {

// The run's paths are relative to the application folder.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& folder) {
    char* previous = getcwd(nullptr, 0);
    if (!previous) throw std::runtime_error("getcwd failed");
    previous_ = previous;
    free(previous);
    if (chdir(folder.c_str()) != 0) throw std::runtime_error("cannot enter " + folder);
  }
  ~ScopedWorkingDirectory() {
    if (chdir(previous_.c_str()) != 0) std::terminate();
  }
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::string previous_;
};

}  // namespace

StagesOutcome runStagesIn(const std::string& folder, const std::string& apiBase,
                          const std::map<std::string, std::string>& environment) {
  ScopedEnvironment env;
  env.clearProxies();
  env.set("QUORLA_API_BASE_URL", apiBase);
  for (const auto& [name, value] : environment) env.set(name, value);
  ScopedWorkingDirectory inFolder(folder);

  gui::Label statusLine{"Preparing for update..."};
  gui::ProgressBar bar;
  StagesOutcome outcome;
  outcome.error = runStages(statusLine, bar);
  gui::runPosted();
  outcome.statusLine = statusLine.text;
  outcome.progress = bar.value;
  return outcome;
}

}  // namespace testing_support
