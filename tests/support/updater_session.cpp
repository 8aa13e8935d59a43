#include "support/updater_session.h"

#include <vector>

namespace testing_support {

bool showsErrorIcon(const Image& image) {
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.at(x, y);
      if (p[0] > 170 && p[1] < 90 && p[2] < 90) return true;
    }
  return false;
}

ProcessOptions updaterProcessOptions(const std::string& display, const std::string& folder,
                                     const std::string& apiBase, const std::string& outputFile) {
  ProcessOptions options;
  options.workingDirectory = folder;
  options.outputFile = outputFile;
  options.environment = {
      {"DISPLAY", display},
      {"QUORLA_API_BASE_URL", apiBase},
      {"QUORLA_THEME", "light"},
      {"LANG", "C.UTF-8"},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
  };
  options.unsetEnvironment = {"WAYLAND_DISPLAY", "QUORLA_UI_SCALE", "LANGUAGE", "LC_ALL", "LC_MESSAGES",
                              "GTK_THEME", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                              "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"};
  return options;
}

TestDisplay::TestDisplay(const XServerOptions& options) : server_(options) {
  if (server_.display().empty()) {
    failure_ = "no X server: " + server_.error();
    return;
  }
  driver_ = std::make_unique<XDriver>(server_.display());
  if (!driver_->connected()) failure_ = "cannot connect to " + server_.display();
}

UpdaterSession::UpdaterSession(const UpdaterSessionOptions& options)
    : ownDisplay_(std::make_unique<TestDisplay>(XServerOptions{1920, 1080, options.dpi})),
      display_(ownDisplay_.get()) {
  start(options);
}

UpdaterSession::UpdaterSession(TestDisplay& display, const UpdaterSessionOptions& options)
    : display_(&display) {
  start(options);
}

void UpdaterSession::start(const UpdaterSessionOptions& options) {
  failure_ = display_->failure();
  if (!failure_.empty()) return;

  ProcessOptions run =
      updaterProcessOptions(display_->name(), options.workingDirectory, options.apiBase, logs_ / "updater.log");
  for (const auto& [name, value] : options.environment) run.environment[name] = value;
  const std::vector<std::string> command =
      options.command.empty() ? std::vector<std::string>{updaterBinary()} : options.command;
  process_ = std::make_unique<Process>(command, run);
  window_ = driver().waitForWindow(process_->pid(), 20);
  if (window_ == 0) failure_ = "no window; updater output:\n" + output();
}

UpdaterSession::~UpdaterSession() = default;

std::string UpdaterSession::output() const { return readFile(logs_ / "updater.log"); }

Image UpdaterSession::waitForDialog(double seconds) {
  Image image;
  const bool shown = pollUntil(seconds, [&] {
    if (!process_->running()) return true;
    image = driver().capture(window_);
    return image.width > 0 && showsErrorIcon(image);
  });
  return shown && process_->running() ? image : Image{};
}

void UpdaterSession::dismissDialogWithKeys() {
  driver().focus(window_);
  driver().pressKey("Tab");
  driver().pressKey("space");
}

void UpdaterSession::requestClose() { driver().requestClose(window_); }

int UpdaterSession::exitStatus(double seconds) { return process_->wait(seconds); }

}  // namespace testing_support
