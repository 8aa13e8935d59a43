// The real updater binary in a private X server: its window's size, place and
// fixed state, what it shows, and every way the user can end it. The release
// lookup goes to 127.0.0.1:1, where nothing listens, so after the opening
// pause the error dialog comes up.
//
// A move to a monitor of another scale cannot be played that way (an X server
// has no monitors of different scales), so those cases run the GUI layer
// in-process on a real window in a private X server and call the
// content-scale callback that the window installed, as GLFW does.
//
// Set QUORLA_SCREENSHOT_DIR to keep a picture of each window checked.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "gui/gui.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/process.h"
#include "support/program_test.h"
#include "support/release_server.h"
#include "support/scale_steps.h"
#include "support/updater_session.h"
#include "support/xserver.h"

namespace {

using testing_support::Image;
using testing_support::isErrorRed;
using testing_support::kScaleSteps;
using testing_support::ScaleStep;
using testing_support::pollUntil;
using testing_support::Process;
using testing_support::ProcessOptions;
using testing_support::Rect;
using testing_support::TempDir;
using testing_support::UpdaterSession;
using testing_support::UpdaterSessionOptions;
using testing_support::XDriver;
using testing_support::XServer;
using testing_support::XServerOptions;

// The opening pause is 2 s; the failed lookup follows at once.
constexpr double kDialogTimeout = 15;
constexpr double kExitTimeout = 10;

bool isFolderEmpty(const std::string& path) {
  return std::filesystem::directory_iterator(path) == std::filesystem::directory_iterator();
}

void keepPicture(const Image& image, const std::string& name) {
  const char* folder = std::getenv("QUORLA_SCREENSHOT_DIR");
  if (folder && *folder) image.savePng(std::string(folder) + "/" + name + ".png");
}

// Colours of the light theme.
bool isText(const std::uint8_t* p) { return p[0] < 110 && p[1] < 110 && p[2] < 110; }
// The accent colour, full (bar fill, focus ring, hovered button) or at half
// opacity over the light background (bar background).
bool isAccent(const std::uint8_t* p) { return p[2] > 200 && p[0] < 130 && p[2] - p[0] > 100; }
bool isHalfAccent(const std::uint8_t* p) {
  return std::abs(p[0] - 153) < 25 && std::abs(p[1] - 195) < 25 && std::abs(p[2] - 245) < 15;
}
// The dialog's button at rest: the accent at 40% over the white panel.
bool isButton(const std::uint8_t* p) { return p[2] > 230 && p[0] > 150 && p[0] < 215 && p[2] - p[0] > 30; }

struct Span {
  int top = -1, bottom = -1;
};

// The dialog's button: the run of button colour in a column just right of
// the centre, clear of its text.
Span findButton(const Image& image, int column) {
  Span span;
  for (int y = image.height - 1; y >= 0; --y) {
    const bool inButton = isButton(image.at(column, y));
    if (inButton && span.bottom < 0) span.bottom = y;
    if (inButton) span.top = y;
    if (!inButton && span.bottom >= 0) break;
  }
  return span;
}

class UpdaterWindow : public ::testing::Test {
 protected:
  // Starts the updater in a fresh X server and waits for its window.
  void start(int dpi = 96, const std::map<std::string, std::string>& extraEnvironment = {}) {
    session_ = std::make_unique<UpdaterSession>(
        UpdaterSessionOptions{folder_.path(), "http://127.0.0.1:1", dpi, extraEnvironment});
    ASSERT_EQ(session_->failure(), "");
    driver_ = &session_->driver();
    window_ = session_->window();
    updater_ = &session_->process();
  }

  // Waits until the error dialog (its red icon) is on screen.
  Image waitForDialog() {
    Image image = session_->waitForDialog(kDialogTimeout);
    EXPECT_GT(image.width, 0) << "no error dialog; updater output:\n" << session_->output();
    return image;
  }

  int exitStatus() { return updater_->wait(kExitTimeout); }

  TempDir folder_;  // the updater's working directory
  TempDir logs_;
  std::unique_ptr<UpdaterSession> session_;
  XDriver* driver_ = nullptr;
  Process* updater_ = nullptr;
  unsigned long window_ = 0;
};

// ---- Size, place, content ------------------------------------------------------------

struct ScaleCase {
  const char* name;
  int dpi;
  const char* uiScale;  // QUORLA_UI_SCALE, or nullptr
  double scale;
  int width, height;
};

void PrintTo(const ScaleCase& c, std::ostream* out) { *out << c.name; }

class UpdaterWindowScale : public UpdaterWindow, public ::testing::WithParamInterface<ScaleCase> {};

// One run per scale: a fixed-size, centred window showing the fresh status
// line above an empty bar, closed by the window manager during the pause.
TEST_P(UpdaterWindowScale, FixedSizeCentredAndClosedDuringThePause) {
  const ScaleCase& c = GetParam();
  std::map<std::string, std::string> environment;
  if (c.uiScale) environment["QUORLA_UI_SCALE"] = c.uiScale;
  ASSERT_NO_FATAL_FAILURE(start(c.dpi, environment));

  EXPECT_EQ(driver_->title(window_), "Quorla Updater");
  const Rect at = driver_->geometry(window_);
  EXPECT_EQ(at.width, c.width);
  EXPECT_EQ(at.height, c.height);
  EXPECT_EQ(at.x, (1920 - c.width) / 2);
  EXPECT_EQ(at.y, (1080 - c.height) / 2);
  const testing_support::SizeHints hints = driver_->sizeHints(window_);
  EXPECT_TRUE(hints.hasMin && hints.hasMax);
  EXPECT_EQ(hints.minWidth, c.width);
  EXPECT_EQ(hints.minHeight, c.height);
  EXPECT_EQ(hints.maxWidth, c.width);
  EXPECT_EQ(hints.maxHeight, c.height);

  // The status line has text in its row; the bar below it shows its
  // background and no filled part.
  auto units = [&](double n) { return static_cast<int>(std::lround(n * c.scale)); };
  Image image;
  const bool drawn = pollUntil(5, [&] {
    image = driver_->capture(window_);
    if (image.width != c.width) return false;
    bool text = false;
    for (int y = units(12); y < units(34) && !text; ++y)
      for (int x = units(16); x < units(120) && !text; ++x) text = isText(image.at(x, y));
    return text && isHalfAccent(image.at(units(12), units(50)));
  });
  keepPicture(image, std::string("fresh-") + c.name);
  EXPECT_TRUE(drawn) << "status line or bar not drawn";
  for (int x = units(8); x < c.width - units(8); ++x)
    ASSERT_FALSE(isAccent(image.at(x, units(50)))) << "filled part at x=" << x;

  driver_->requestClose(window_);
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_TRUE(isFolderEmpty(folder_.path())) << "the run wrote to its folder";
}

INSTANTIATE_TEST_SUITE_P(Scales, UpdaterWindowScale,
                         ::testing::Values(ScaleCase{"96dpi", 96, nullptr, 1.0, 400, 120},
                                           ScaleCase{"120dpi", 120, nullptr, 1.3, 520, 156},
                                           ScaleCase{"144dpi", 144, nullptr, 1.5, 600, 180},
                                           ScaleCase{"uiscale", 96, "1.25", 1.3, 520, 156}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Ending the updater ------------------------------------------------------------------

TEST_F(UpdaterWindow, TerminationRequestEndsWithZero) {
  ASSERT_NO_FATAL_FAILURE(start());
  updater_->signal(SIGTERM);
  EXPECT_EQ(exitStatus(), 0);
}

// The status line reads "Preparing for update..." from the first frame for
// the whole 2 s pause: the worker starts only once the window shows it. The
// lookup then waits for an answer that never comes, under the next text.
TEST_F(UpdaterWindow, ThePauseIsOnScreenWhole) {
  testing_support::ReleaseServer server;
  ASSERT_EQ(server.startError(), "");
  session_ = std::make_unique<UpdaterSession>(UpdaterSessionOptions{folder_.path(), server.httpUrl("/stall?")});
  ASSERT_EQ(session_->failure(), "");
  driver_ = &session_->driver();
  window_ = session_->window();
  updater_ = &session_->process();
  // How far right the status line's text reaches; 0 before it is drawn (the
  // light background is there first). The next stage's text ("Checking the
  // release on GitHub...") is longer.
  auto textEnd = [&] {
    const Image image = driver_->capture(window_);
    int end = 0;
    if (image.width != 400 || image.at(396, 3)[0] < 200) return end;
    for (int y = 10; y < 34 && y < image.height; ++y)
      for (int x = end; x < image.width; ++x)
        if (isText(image.at(x, y))) end = x;
    return end;
  };
  int preparing = 0;
  ASSERT_TRUE(pollUntil(5, [&] { return (preparing = textEnd()) > 0; })) << "no status line";
  const auto shown = std::chrono::steady_clock::now();
  ASSERT_TRUE(pollUntil(10, [&] { return textEnd() > preparing + 30; })) << "the status never changed";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - shown).count();
  // Seen from outside: less the few milliseconds between two looks.
  EXPECT_GE(seconds, 1.97);
  driver_->requestClose(window_);
  EXPECT_EQ(exitStatus(), 0);
}

// ---- No window, no update ------------------------------------------------------------------

// A Unix socket where an X server of a free display number would listen,
// which takes connections (into its backlog) and never answers: the updater
// connects and then waits for the server's greeting for ever. Its lock file
// keeps X servers started meanwhile off the number.
class SilentDisplay {
 public:
  SilentDisplay() {
    for (int number = 300; number < 400 && name_.empty(); ++number) {
      const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
      const int lockFd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
      if (lockFd < 0) continue;
      char pid[16];
      const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
      (void)!write(lockFd, pid, static_cast<std::size_t>(length));
      close(lockFd);
      // The abstract name, which X clients on Linux try first.
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path + 1, path.data(), path.size());
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address),
                          static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0 &&
          listen(fd, 16) == 0) {
        fd_ = fd;
        lock_ = lock;
        name_ = ":" + std::to_string(number);
      } else {
        if (fd >= 0) close(fd);
        unlink(lock.c_str());
      }
    }
  }
  ~SilentDisplay() {
    if (fd_ >= 0) close(fd_);
    if (!lock_.empty()) unlink(lock_.c_str());
  }
  SilentDisplay(const SilentDisplay&) = delete;
  SilentDisplay& operator=(const SilentDisplay&) = delete;

  const std::string& name() const { return name_; }  // empty: no number was free

 private:
  int fd_ = -1;
  std::string lock_;
  std::string name_;
};

struct NoWindowCase {
  const char* name;
  bool silentDisplay;  // else no display at all
};

void PrintTo(const NoWindowCase& c, std::ostream* out) { *out << c.name; }

class UpdaterWithoutAWindow : public UpdaterWindow, public ::testing::WithParamInterface<NoWindowCase> {};

// No update runs unseen. Without a display the updater ends at once with
// status 2 and one line saying why; with a display that never answers it
// waits for it, harmlessly, until it is ended. Either way the release server
// hears nothing and the folder keeps its old program alone.
TEST_P(UpdaterWithoutAWindow, SendsNothingAndTouchesNothing) {
  using namespace testing_support;
  ReleaseServer server;
  ASSERT_EQ(server.startError(), "");
  const std::string program = readFile(QUORLA_FAKE_APP);
  publish(server, program, sha256Hex(program));
  const std::string oldProgram = "#!/bin/sh\necho the old Quorla\n";
  writeFile(folder_ / "Quorla.exe", oldProgram, 0755);

  SilentDisplay silent;
  ProcessOptions options = updaterProcessOptions(silent.name(), folder_.path(), server.httpUrl(),
                                                 logs_ / "updater.log");
  if (GetParam().silentDisplay) {
    ASSERT_FALSE(silent.name().empty()) << "no free display number";
  } else {
    options.environment.erase("DISPLAY");
    options.unsetEnvironment.push_back("DISPLAY");
  }
  Process updater({updaterBinary()}, options);
  if (GetParam().silentDisplay) {
    // Well past the opening pause and what a whole update takes here.
    EXPECT_FALSE(pollUntil(6, [&] { return !updater.running(); })) << readFile(logs_ / "updater.log");
    updater.signal(SIGTERM);
    EXPECT_EQ(updater.wait(kExitTimeout), 0);
  } else {
    EXPECT_EQ(updater.wait(kExitTimeout), 2);
    const std::string output = readFile(logs_ / "updater.log");
    EXPECT_NE(output.find("cannot open a window"), std::string::npos) << output;
    EXPECT_EQ(output.find('\n'), output.size() - 1) << "not one line: " << output;
  }

  EXPECT_TRUE(server.requests().empty());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Quorla.exe"});
  EXPECT_EQ(readFile(folder_ / "Quorla.exe"), oldProgram);
}

INSTANTIATE_TEST_SUITE_P(Displays, UpdaterWithoutAWindow,
                         ::testing::Values(NoWindowCase{"NoDisplay", false}, NoWindowCase{"SilentDisplay", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterWindow, ClosingTheWindowWithTheDialogUpEndsWithZero) {
  ASSERT_NO_FATAL_FAILURE(start(144));
  const Image image = waitForDialog();
  keepPicture(image, "dialog-144dpi");
  const Rect at = driver_->geometry(window_);
  EXPECT_EQ(at.width, 600);  // the window does not grow for the dialog
  EXPECT_EQ(at.height, 180);
  driver_->requestClose(window_);
  EXPECT_EQ(exitStatus(), 0);
}

TEST_F(UpdaterWindow, ClickOnTheButtonEndsWithOne) {
  ASSERT_NO_FATAL_FAILURE(start());
  const Image image = waitForDialog();
  keepPicture(image, "dialog-96dpi");
  const int column = image.width / 2 + 24;
  const Span button = findButton(image, column);
  ASSERT_GE(button.top, 0) << "button not found";
  EXPECT_GT(button.bottom - button.top, 10);
  driver_->click(window_, image.width / 2, (button.top + button.bottom) / 2);
  EXPECT_EQ(exitStatus(), 1);
}

// The heading takes the panel's leading corner and the icon its trailing one:
// in a language that reads right to left the two change sides.
TEST_F(UpdaterWindow, TheIconTakesTheTrailingCornerOfTheUsersLanguage) {
  struct Case {
    const char* language;
    bool iconOnTheLeft;
  };
  for (const Case c : {Case{"en", false}, Case{"ar", true}, Case{"he", true}}) {
    SCOPED_TRACE(c.language);
    ASSERT_NO_FATAL_FAILURE(start(96, {{"LANGUAGE", c.language}}));
    const Image image = waitForDialog();
    keepPicture(image, std::string("dialog-") + c.language);
    long sum = 0, count = 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        if (isErrorRed(image.at(x, y))) sum += x, ++count;
    ASSERT_GT(count, 0);
    EXPECT_EQ(sum / count < image.width / 2, c.iconOnTheLeft) << "icon centred at x = " << sum / count;
    session_->requestClose();
    EXPECT_EQ(exitStatus(), 0);
    session_.reset();
  }
}

struct FocusKey {
  const char* name;
  bool shift;
};

void PrintTo(const FocusKey& key, std::ostream* out) { *out << key.name; }

class UpdaterDialogKeys : public UpdaterWindow, public ::testing::WithParamInterface<FocusKey> {};

// Escape, Return, Space with nothing focused and a click on the shade leave
// the dialog up; Tab (or Shift+Tab) then shows the focus on the button, and
// Space presses it.
TEST_P(UpdaterDialogKeys, OnlyTheFocusedButtonDismisses) {
  ASSERT_NO_FATAL_FAILURE(start());
  const Image before = waitForDialog();
  const int column = before.width / 2 + 24;
  const Span button = findButton(before, column);
  ASSERT_GE(button.top, 0) << "button not found";

  driver_->focus(window_);
  driver_->pressKey("Escape");
  driver_->pressKey("Return");
  driver_->pressKey("KP_Enter");
  driver_->pressKey("space");
  driver_->click(window_, 3, before.height / 2);  // on the shade, left of the panel
  driver_->pressKey("Tab", GetParam().shift);

  // The ring shows after the earlier events were handled: the dialog is up.
  Image after;
  const bool ringShown = pollUntil(5, [&] {
    after = driver_->capture(window_);
    if (after.width != before.width || after.height != before.height) return false;  // gone
    for (int y = std::max(0, button.top - 6); y < button.top; ++y)
      if (isAccent(after.at(column, y))) return true;
    return false;
  });
  keepPicture(after, std::string("dialog-focused-") + GetParam().name);
  EXPECT_TRUE(ringShown) << "no focus ring above the button";
  ASSERT_TRUE(updater_->running()) << "exit status " << exitStatus();

  driver_->pressKey("space");
  EXPECT_EQ(exitStatus(), 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, UpdaterDialogKeys,
                         ::testing::Values(FocusKey{"Tab", false}, FocusKey{"ShiftTab", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A monitor of another scale ---------------------------------------------------------

// What the UI thread saw right after the callback.
struct Applied {
  bool callbackInstalled = false;
  int width = 0, height = 0;  // the window's client size, as GLFW reports it
  float fontSize = 0;         // the pixel size of the rasterised text font
};

// Drives the GUI layer in this process: its window in a private X server,
// the event loop on the test's thread, the checks on a second thread.
class ScaleChange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty()) << server_.error();
    environment_.set("DISPLAY", server_.display());
    environment_.set("QUORLA_THEME", "light");
    environment_.set("LANG", "C.UTF-8");
    environment_.set("LIBGL_ALWAYS_SOFTWARE", "1");
    for (const char* name : {"WAYLAND_DISPLAY", "QUORLA_UI_SCALE", "LANGUAGE", "LC_ALL", "LC_MESSAGES"})
      environment_.unset(name);
  }

  // Runs the window until `checks` (on a second thread) is done with it.
  void run(const std::function<void(XDriver&, unsigned long window)>& checks) {
    std::string error;
    ASSERT_TRUE(gui::init(&error)) << error;
    XDriver driver(server_.display());
    ASSERT_TRUE(driver.connected());
    gui::Window& window = gui::newWindow("Quorla Updater");
    gui::resize(window, 400, 120);
    gui::setFixedSize(window);
    gui::centerOnScreen(window);
    gui::setContent(window, statusLine_, bar_);
    window_ = &window;

    std::thread checker([&] {
      const unsigned long id = driver.waitForWindow(getpid(), 15);
      EXPECT_NE(id, 0u) << "the window did not show";
      if (id) checks(driver, id);
      gui::post([&window] { gui::closeWindow(window); });
    });
    const bool shown = gui::showAndRun(window, &error);
    checker.join();
    EXPECT_TRUE(shown) << error;
  }

  // Calls the window's content-scale callback on the UI thread, as GLFW does
  // when the window lands on a monitor of that scale.
  Applied changeScale(float monitorScale) {
    auto done = std::make_shared<std::promise<Applied>>();
    std::future<Applied> applied = done->get_future();
    gui::post([done, monitorScale] {
      Applied a;
      GLFWwindow* native = glfwGetCurrentContext();
      const GLFWwindowcontentscalefun callback = glfwSetWindowContentScaleCallback(native, nullptr);
      glfwSetWindowContentScaleCallback(native, callback);
      a.callbackInstalled = callback != nullptr;
      if (callback) callback(native, monitorScale, monitorScale);
      glfwGetWindowSize(native, &a.width, &a.height);
      a.fontSize = ImGui::GetIO().FontDefault->FontSize;
      done->set_value(a);
    });
    if (applied.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the UI thread did not take the change";
      return {};
    }
    return applied.get();
  }

  // The next picture of the window at `width` pixels that `ready` accepts.
  static Image pictureAt(XDriver& driver, unsigned long id, int width, const std::function<bool(const Image&)>& ready) {
    Image image;
    const bool drawn = pollUntil(5, [&] {
      image = driver.capture(id);
      return image.width == width && ready(image);
    });
    EXPECT_TRUE(drawn) << "no picture " << width << " pixels wide that shows the new scale";
    return image;
  }

  XServer server_{XServerOptions{1920, 1080, 96}};
  testing_support::ScopedEnvironment environment_;
  gui::Label statusLine_{"Preparing for update..."};
  gui::ProgressBar bar_;
  gui::Window* window_ = nullptr;
};

// The bar's rows in a column left of its percentage.
Span barRows(const Image& image, int x) {
  Span span;
  for (int y = 0; y < image.height; ++y)
    if (isHalfAccent(image.at(x, y))) {
      if (span.top < 0) span.top = y;
      span.bottom = y;
    }
  return span;
}

// The real updater started on a monitor of `dpi`, before its pause ends.
Image freshWindow(int dpi, int width) {
  TempDir folder;
  UpdaterSession session(UpdaterSessionOptions{folder.path(), "http://127.0.0.1:1", dpi, {}});
  if (!session.failure().empty()) {
    ADD_FAILURE() << session.failure();
    return {};
  }
  Image image;
  const bool drawn = pollUntil(5, [&] {
    image = session.driver().capture(session.window());
    return image.width == width && barRows(image, width / 20).top >= 0;
  });
  EXPECT_TRUE(drawn) << "the updater at " << dpi << " dpi drew nothing";
  session.requestClose();
  session.exitStatus();
  return image;
}

std::size_t differentPixels(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height) return a.rgb.size() / 3 + b.rgb.size() / 3;
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.rgb.size(); i += 3)
    count += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
  return count;
}

// After each move the window is what a window started on that monitor is,
// to the pixel: size, fixed size, glyphs rasterised at the new size (text
// only stretched or left at the old size would differ), status line and bar.
TEST_F(ScaleChange, WindowGlyphsAndContentFollowTheMonitor) {
  run([&](XDriver& driver, unsigned long id) {
    for (const ScaleStep& step : kScaleSteps) {
      SCOPED_TRACE(testing::Message() << "monitor scale " << step.monitorScale);
      const Applied applied = changeScale(step.monitorScale);
      ASSERT_TRUE(applied.callbackInstalled) << "no content-scale callback on the window";
      EXPECT_EQ(applied.width, step.width);
      EXPECT_EQ(applied.height, step.height);
      EXPECT_EQ(applied.fontSize, step.fontSize) << "glyphs not rasterised for the new scale";

      const Rect at = driver.geometry(id);
      EXPECT_EQ(at.width, step.width);
      EXPECT_EQ(at.height, step.height);
      const testing_support::SizeHints hints = driver.sizeHints(id);
      EXPECT_TRUE(hints.hasMin && hints.hasMax);
      EXPECT_EQ(hints.minWidth, step.width);
      EXPECT_EQ(hints.maxWidth, step.width);
      EXPECT_EQ(hints.minHeight, step.height);
      EXPECT_EQ(hints.maxHeight, step.height);

      const Image fresh = freshWindow(static_cast<int>(96 * step.monitorScale), step.width);
      Image moved;
      pollUntil(5, [&] {
        moved = driver.capture(id);
        return differentPixels(moved, fresh) == 0;
      });
      const std::string name = "scale-change-" + std::to_string(step.width);
      keepPicture(moved, name);
      keepPicture(fresh, name + "-fresh");
      EXPECT_EQ(differentPixels(moved, fresh), 0u) << "not drawn as a window started at this scale";
    }
  });
}

// The dialog's panel: its white between the shade in the middle row, and the
// red icon's height.
struct PanelMeasure {
  int width = 0;
  int iconHeight = 0;
};

PanelMeasure measurePanel(const Image& image) {
  PanelMeasure m;
  const auto isPanel = [](const std::uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; };
  int left = -1, right = -1;
  const int row = image.height / 2;
  for (int x = 0; x < image.width; ++x)
    if (isPanel(image.at(x, row))) {
      if (left < 0) left = x;
      right = x;
    }
  m.width = left < 0 ? 0 : right - left + 1;
  int top = -1, bottom = -1;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (isErrorRed(image.at(x, y))) {
        if (top < 0) top = y;
        bottom = y;
        break;
      }
  m.iconHeight = top < 0 ? 0 : bottom - top + 1;
  return m;
}

TEST_F(ScaleChange, TheDialogIsLaidOutAgain) {
  run([&](XDriver& driver, unsigned long id) {
    // A message long enough that the panel takes 90% of the window's width.
    gui::post([this] {
      gui::showErrorDialog(*window_, std::string(30, 'x') + " " + std::string(30, 'y'), [] {});
    });
    for (const ScaleStep& step : kScaleSteps) {
      SCOPED_TRACE(testing::Message() << "monitor scale " << step.monitorScale);
      ASSERT_TRUE(changeScale(step.monitorScale).callbackInstalled);
      const int panelWidth = static_cast<int>(360 * step.scale);
      const Image image = pictureAt(driver, id, step.width, [&](const Image& i) {
        const PanelMeasure m = measurePanel(i);
        return std::abs(m.width - panelWidth) <= 3 && std::abs(m.iconHeight - step.fontSize) <= 2;
      });
      keepPicture(image, "scale-change-dialog-" + std::to_string(step.width));
      const PanelMeasure m = measurePanel(image);
      EXPECT_NEAR(m.width, panelWidth, 3) << "panel: 90% of the window";
      EXPECT_NEAR(m.iconHeight, step.fontSize, 2) << "icon: one line of the heading";
    }
  });
}

TEST_F(ScaleChange, TheUiScalePreferenceStillMultiplies) {
  environment_.set("QUORLA_UI_SCALE", "1.2");
  run([&](XDriver&, unsigned long) {
    struct Case {
      float monitorScale;
      int width, height;
      float fontSize;
    };
    // 1.25 × 1.2 = 1.5; 1 × 1.2; 1.5 × 1.2 = 1.8.
    for (const Case& c : {Case{1.25f, 600, 180, 21}, Case{1.0f, 480, 144, 17}, Case{1.5f, 720, 216, 25}}) {
      const Applied applied = changeScale(c.monitorScale);
      EXPECT_EQ(applied.width, c.width) << c.monitorScale;
      EXPECT_EQ(applied.height, c.height) << c.monitorScale;
      EXPECT_EQ(applied.fontSize, c.fontSize) << c.monitorScale;
    }
  });
}

}  // namespace
