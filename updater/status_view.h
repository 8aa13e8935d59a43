#pragma once
// What the user watches during a run: the status line, the progress bar and
// the error dialog that ends a failed run. The worker calls these; every change
// travels to the UI thread through the UI hand-off.
#include <functional>
#include <string>

#include "gui/gui.h"

// Replaces the status line's text and redraws it.
void setStatus(gui::Label& statusLine, std::string text);

// Sets the bar's value and redraws it.
void setProgress(gui::ProgressBar& bar, double value);

// A download's progress shown on `bar`, as setProgress.
std::function<void(double)> progressOn(gui::ProgressBar& bar);

// Shows the error dialog for `message` over the window and returns at once.
// Dismissing the dialog closes the window and ends the process with status 1.
void showError(gui::Window& window, std::string message);

// The message as the dialog shows it: its first character in upper case
// (simple Unicode mapping), unless the text is empty or begins with an
// invalid UTF-8 sequence or U+FFFD. Nothing else is changed.
std::string dialogMessage(std::string message);
