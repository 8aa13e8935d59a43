#include "updater/status_view.h"

#include <utility>

#include "system/system.h"
#include "updater/utf8.h"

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

std::string dialogMessage(const std::string& message) {
  if (message.empty()) return message;
  const utf8::Decoded first = utf8::decodeFirst(message);
  if (first.code == utf8::kInvalid || first.code == 0xFFFD) return message;
  std::string shown;
  utf8::append(shown, sys::toUpperSimple(first.code));
  shown.append(message, first.length, std::string::npos);
  return shown;
}

void showError(gui::Window& window, std::string message) {
  gui::post([&window, message = dialogMessage(message)] {
    gui::showErrorDialog(window, message, [&window] {
      gui::closeWindow(window);
      sys::exitProcess(1);
    });
  });
}
