#pragma once
// The updater's run called in this process, as the worker calls it: the
// message a failing stage gives is the one the dialog of the real updater
// shows, but it can be read here and not only seen on the screen.
#include <map>
#include <string>

#include "system/error.h"

namespace testing_support {

struct StagesOutcome {
  MaybeError error;        // the first failure's message; none when the new program is in place
  std::string statusLine;  // the status line's text at the end: the last stage that began
  double progress = 0;     // the progress bar's value at the end
};

// Runs the stages of one update with `folder` as the working directory and
// `apiBase` as the API base address, the tester's proxies cleared and
// `environment` added; this thread then plays the UI thread and applies what
// the stages handed over. Everything is put back as it was afterwards.
StagesOutcome runStagesIn(const std::string& folder, const std::string& apiBase,
                          const std::map<std::string, std::string>& environment = {});

}  // namespace testing_support
