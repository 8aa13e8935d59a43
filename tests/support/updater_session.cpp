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

UpdaterSession::UpdaterSession(const UpdaterSessionOptions& options) {
  server_ = std::make_unique<XServer>(XServerOptions{1920, 1080, options.dpi});
  if (server_->display().empty()) {
    failure_ = "no X server: " + server_->error();
    return;
  }
  driver_ = std::make_unique<XDriver>(server_->display());
  if (!driver_->connected()) {
    failure_ = "cannot connect to " + server_->display();
    return;
  }

  ProcessOptions run =
      updaterProcessOptions(server_->display(), options.workingDirectory, options.apiBase, logs_ / "updater.log");
  for (const auto& [name, value] : options.environment) run.environment[name] = value;
  process_ = std::make_unique<Process>(std::vector<std::string>{updaterBinary()}, run);
  window_ = driver_->waitForWindow(process_->pid(), 15);
  if (window_ == 0) failure_ = "no window; updater output:\n" + output();
}

UpdaterSession::~UpdaterSession() = default;

std::string UpdaterSession::output() const { return readFile(logs_ / "updater.log"); }

Image UpdaterSession::waitForDialog(double seconds) {
  Image image;
  const bool shown = pollUntil(seconds, [&] {
    image = driver_->capture(window_);
    return image.width > 0 && showsErrorIcon(image);
  });
  return shown ? image : Image{};
}

void UpdaterSession::dismissDialogWithKeys() {
  driver_->focus(window_);
  driver_->pressKey("Tab");
  driver_->pressKey("space");
}

void UpdaterSession::requestClose() { driver_->requestClose(window_); }

int UpdaterSession::exitStatus(double seconds) { return process_->wait(seconds); }

}  // namespace testing_support
