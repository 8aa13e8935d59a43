#include "support/updater_session.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "support/updater_target.h"

namespace testing_support {

namespace {

// The title of the X window of Wine's desktop ("<name> - Wine desktop").
constexpr const char* kWineDesktopTitle = " - Wine desktop";
// The updater's own title, which its X window has when Wine runs without a
// desktop.
constexpr const char* kUpdaterTitle = "Quorla Updater";

// Whether the Windows program shows on Wine's desktop (the suites' set-up,
// tests/windows/host-suite.sh), rather than as an X window of its own
// (QUORLA_TEST_WINE_DESKTOP=none).
bool onWineDesktop() {
  const char* desktop = std::getenv("QUORLA_TEST_WINE_DESKTOP");
  return targetIsWindows() && !(desktop && std::string(desktop) == "none");
}

// The Windows program that posts a close to the updater's window
// (tests/fake_app/post_close.c; host-suite.sh names it).
std::string closer() {
  const char* program = std::getenv("QUORLA_TEST_WINDOWS_CLOSER");
  return program ? program : "post_close.exe";
}

// What post_close.exe is told for `kind` (empty for the kinds it has no part
// in); close-box writes the box's place to `placeFile`.
std::vector<std::string> closerArguments(CloseKind kind, const std::string& placeFile) {
  switch (kind) {
    case CloseKind::CloseBox:
      return {closer(), "close-box", targetPath(placeFile)};
    case CloseKind::PostedSystemClose:
      return {closer(), "sc-close"};
    case CloseKind::PostedClose:
      return {closer(), "wm-close"};
    default:
      return {};
  }
}

// Under Wine the program starts slowly, the first time in a prefix most.
double windowTimeout() { return targetIsWindows() ? 90 : 20; }

// Waits until Wine's desktop shows its background (it is black until drawn).
bool waitForWineDesktop(XDriver& driver) {
  const unsigned long desktop = driver.waitForWindowTitled(kWineDesktopTitle, 120);
  return desktop != 0 && pollUntil(120, [&] {
           const Image image = driver.capture(desktop);
           if (image.width == 0) return false;
           const std::uint8_t* corner = image.at(image.width - 1, image.height - 1);
           return corner[0] != 0 || corner[1] != 0 || corner[2] != 0;
         });
}

// How many sampled pixels of the middle of Wine's desktop differ from its
// corner, the colour of the empty desktop: a window there covers many.
int pixelsOverDesktop(const Image& image) {
  if (image.width < 4 || image.height < 4) return -1;
  const std::uint8_t* corner = image.at(image.width - 1, image.height - 1);
  int differing = 0;
  for (int y = image.height / 4; y < image.height * 3 / 4; y += 2)
    for (int x = image.width / 4; x < image.width * 3 / 4; x += 2) {
      const std::uint8_t* p = image.at(x, y);
      differing += p[0] != corner[0] || p[1] != corner[1] || p[2] != corner[2];
    }
  return differing;
}

}  // namespace

bool isErrorRed(const std::uint8_t* p) { return p[0] > 170 && p[1] < 90 && p[2] < 90; }

int errorRedPixels(const Image& image) {
  int count = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) count += isErrorRed(image.at(x, y));
  return count;
}

bool showsErrorIcon(const Image& image) { return errorRedPixels(image) > 0; }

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

TestDisplay::TestDisplay(const XServerOptions& options) {
  if (targetIsWindows()) {
    const char* shared = std::getenv("DISPLAY");
    name_ = shared ? shared : "";
    if (name_.empty()) {
      failure_ = "DISPLAY is not set: run the Windows tests with scripts/test-windows.sh";
      return;
    }
  } else {
    server_ = std::make_unique<XServer>(options);
    name_ = server_->display();
    if (name_.empty()) {
      failure_ = "no X server: " + server_->error();
      return;
    }
  }
  driver_ = std::make_unique<XDriver>(name_);
  if (!driver_->connected()) {
    failure_ = "cannot connect to " + name_;
    return;
  }
  // Wine's desktop (tests/windows/host-suite.sh starts it) must be drawn
  // before a window on it can be told from it.
  if (onWineDesktop() && !waitForWineDesktop(*driver_))
    failure_ = "Wine's desktop is not on " + name_ + ": run the suite through tests/windows/host-suite.sh";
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
  run.ownProcessGroup = targetIsWindows();
  giveToTargetUser(options.workingDirectory);
  if (targetIsWindows() && options.armedClose) armClose(*options.armedClose);
  if (targetIsWindows() && !onWineDesktop()) {
    // Its own X window. A program that has just ended may leave its window a
    // moment longer, and the X server may give the next program's window the
    // same number: the start waits until it is gone.
    if (!pollUntil(20, [&] { return driver().windowsTitled(kUpdaterTitle).empty(); })) {
      failure_ = "a window of an updater from before is still there";
      return;
    }
    process_ = std::make_unique<Process>(options.command.empty() ? updaterCommand() : options.command, run);
    pollUntil(windowTimeout(), [&] {
      const std::vector<unsigned long> windows = driver().windowsTitled(kUpdaterTitle);
      window_ = windows.empty() ? 0 : windows.front();
      return window_ != 0 || !process_->running();
    });
    if (window_ == 0) failure_ = "no window; updater output:\n" + output();
    return;
  }
  if (targetIsWindows()) {
    // The window of an updater that has just ended may linger on Wine's
    // desktop until the desktop is drawn again; it must not pass for this one.
    window_ = driver().waitForWindowTitled(kWineDesktopTitle, 20);
    if (window_ == 0 || !pollUntil(20, [&] { return pixelsOverDesktop(driver().capture(window_)) == 0; })) {
      failure_ = "Wine's desktop is gone or still shows a window from before";
      return;
    }
  }
  process_ = std::make_unique<Process>(options.command.empty() ? updaterCommand() : options.command, run);
  if (targetIsWindows()) {
    if (!waitForWindowOnWineDesktop(windowTimeout())) failure_ = "no window on Wine's desktop; output:\n" + output();
    return;
  }
  window_ = driver().waitForWindow(process_->pid(), windowTimeout());
  if (window_ == 0) failure_ = "no window; updater output:\n" + output();
}

bool UpdaterSession::waitForWindowOnWineDesktop(double seconds) {
  Image image;
  const bool shown = pollUntil(seconds, [&] {
    if (!process_->running()) return true;
    image = driver().capture(window_);
    return pixelsOverDesktop(image) > 2000;
  });
  if (!shown || !process_->running()) return false;
  redBeforeDialog_ = errorRedPixels(image);
  return true;
}

UpdaterSession::~UpdaterSession() = default;

std::string UpdaterSession::output() const { return readFile(logs_ / "updater.log"); }

Image UpdaterSession::waitForDialog(double seconds) {
  if (targetIsWindows()) seconds *= 3;
  Image image;
  const bool shown = pollUntil(seconds, [&] {
    if (!process_->running()) return true;
    image = driver().capture(window_);
    // Under Wine the picture is the whole desktop, whose window frames may
    // have some red of their own; the icon adds a disc of it.
    return image.width > 0 && errorRedPixels(image) > redBeforeDialog_ + (targetIsWindows() ? 60 : 0);
  });
  return shown && process_->running() ? image : Image{};
}

void UpdaterSession::pressUntilEnded(const std::vector<std::vector<std::string>>& chords, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (process_->running() && std::chrono::steady_clock::now() < deadline) {
    // The window stands in the middle of the desktop; under the pointer it
    // takes the keys.
    const Rect desktop = driver().geometry(window_);
    driver().pointAt(window_, desktop.width / 2, desktop.height / 2);
    for (const auto& chord : chords) driver().pressChord(chord);
    pollUntil(1, [&] { return !process_->running(); });
  }
}

void UpdaterSession::dismissDialogWithKeys() {
  if (targetIsWindows()) return pressUntilEnded({{"Tab"}, {"space"}}, 60);
  driver().focus(window_);
  driver().pressKey("Tab");
  driver().pressKey("space");
}

namespace {
const std::pair<const char*, CloseKind> kCloseKindNames[] = {
    {"wm-delete", CloseKind::WindowManager},     {"alt-f4", CloseKind::AltF4},
    {"close-box", CloseKind::CloseBox},          {"sc-close", CloseKind::PostedSystemClose},
    {"wm-close", CloseKind::PostedClose},
};
}  // namespace

std::optional<CloseKind> closeKindNamed(const std::string& name) {
  for (const auto& [known, kind] : kCloseKindNames)
    if (name == known) return kind;
  return std::nullopt;
}

std::string nameOf(CloseKind kind) {
  for (const auto& [name, known] : kCloseKindNames)
    if (kind == known) return name;
  return "?";
}

std::vector<CloseKind> closeKindsHere() {
  if (!targetIsWindows()) return {CloseKind::WindowManager};
  return {onWineDesktop() ? CloseKind::CloseBox : CloseKind::WindowManager, CloseKind::AltF4,
          CloseKind::PostedSystemClose, CloseKind::PostedClose};
}

void UpdaterSession::requestClose() { requestClose(onWineDesktop() ? CloseKind::AltF4 : CloseKind::WindowManager); }

// Once: a close that is lost must show.
void UpdaterSession::requestClose(CloseKind kind) {
  const Rect at = driver().geometry(window_);
  switch (kind) {
    case CloseKind::WindowManager:
      return driver().requestClose(window_);
    case CloseKind::AltF4:
      // Wine gives the keys to the window under the pointer: on its desktop
      // the active one, the updater's.
      driver().pointAt(window_, at.width / 2, at.height / 2);
      return driver().pressChord({"alt", "F4"});
    case CloseKind::CloseBox: {
      // Where Wine draws the frame's close box, as the system reports it, in
      // its screen's coordinates: its desktop's, or the X screen's.
      runCloser(kind);
      int x = 0, y = 0;
      if (std::sscanf(readFile(logs_ / "close-box.txt").c_str(), "%d %d", &x, &y) != 2) return;
      if (onWineDesktop()) return driver().click(window_, x, y);
      return driver().click(window_, x - at.x, y - at.y);
    }
    case CloseKind::PostedSystemClose:
    case CloseKind::PostedClose:
      return runCloser(kind);
  }
}

void UpdaterSession::armClose(CloseKind kind) {
  std::vector<std::string> arguments = closerArguments(kind, logs_ / "close-box.txt");
  if (arguments.empty()) return;
  arguments.insert(arguments.end(), {"--after", targetPath(logs_ / "close")});
  giveToTargetUser(logs_.path());
  ProcessOptions run;
  run.ownProcessGroup = true;
  armedCloser_ = std::make_unique<Process>(wineCommand(arguments), run);
  armedKind_ = kind;
}

void UpdaterSession::runCloser(CloseKind kind) {
  // Not made ready: started now, it acts as soon as it runs.
  if (!armedCloser_ || armedKind_ != kind) armClose(kind);
  if (!armedCloser_) return;
  pollUntil(60, [&] { return exists(logs_ / "close.armed") || !armedCloser_->running(); });
  writeFile(logs_ / "close", "");
  armedCloser_->wait(30);
  armedCloser_.reset();
}

int UpdaterSession::exitStatus(double seconds) { return process_->wait(targetIsWindows() ? seconds * 4 : seconds); }

}  // namespace testing_support
