#pragma once
// The run of one update: the stages in their order, and the worker that
// frames them with the two pauses, the error dialog and the restart. What the
// run is fixed to (its files and places) is in run_settings.h. The bench and
// the tests call the same run as the updater's worker.

#include "gui/gui.h"
#include "system/error.h"
#include "system/system.h"
#include "updater/installer.h"

// The integrity stage: the staged digest file, read whole and trimmed, against
// the SHA-256 of the staged executable. The run passes both files as their
// downloads left them, open, and the new program that the checked bytes go
// into; without them the two are opened by name (links not followed).
MaybeError checkStagedExecutable();
MaybeError checkStagedExecutable(sys::File& digestFile, sys::File& executable, NewProgram* copy);

// The stages from the release lookup to the replacement of the target, in
// order, each first showing its status text; the bar follows the executable's
// download. Gives the first failure's message, or none once the new program
// is in place. Neither pauses nor cleans up nor starts anything.
MaybeError runStages(gui::Label& statusLine, gui::ProgressBar& bar);

// "Cleaning and starting...", then the staging folder is removed.
void cleanUp(gui::Label& statusLine);

// What main hands the worker: the status line, the window (for showError) and
// the progress bar. All three live until the process ends.
struct WorkerContext {
  gui::Label* statusLine;
  gui::Window* window;
  gui::ProgressBar* bar;
};

// The worker: a 2 s pause, the stages, then either the error dialog, or the
// clean-up, a 1 s pause and the start of the new program (which ends the
// process).
void runUpdate(WorkerContext context);
