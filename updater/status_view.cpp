/*
 * Every function here hands its UI change to gui::post and returns, so the change happens later on
 * the UI thread; the posted tasks hold references, so the label, bar and window must outlive them.
 */
#include "updater/status_view.h"

#include <utility>

#include "system/characters.h"
#include "system/system.h"

void setStatus(gui::Label& statusLine, std::string text) {
  gui::post([&statusLine, text = std::move(text)]() mutable {
    statusLine.text = std::move(text);
    gui::refresh();
  });
}

void setProgress(gui::ProgressBar& bar, double value) {
  gui::post([&bar, value] {
    bar.value = value;
    gui::refresh();
  });
}

std::function<void(double)> progressOn(gui::ProgressBar& bar) {
  return [&bar](double value) { setProgress(bar, value); };
}

std::string dialogMessage(std::string message) {
  if (message.empty()) return message;
  const sys::utf8::Decoded first = sys::utf8::decodeFirst(message);
  if (first.code == sys::utf8::kInvalid || first.code == 0xFFFD) return message;
  // Changed in place: the message may be as large as a program.
  std::string upper;
  sys::utf8::append(upper, sys::toUpperSimple(first.code));
  // The upper-case form may take a different number of bytes, so only the first character's bytes
  // are swapped.
  message.replace(0, first.length, upper);
  return message;
}

void showError(gui::Window& window, std::string message) {
  // The message is reshaped on the calling thread, before the hand-off.
  gui::post([&window, message = dialogMessage(std::move(message))]() mutable {
    gui::showErrorDialog(window, std::move(message), [&window] {
      gui::closeWindow(window);
      sys::exitProcess(1);
    });
  });
}
