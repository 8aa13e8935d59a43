#pragma once
// The real updater binary run as a user would: in an application folder, in a
// private X server, with the driver at hand to watch its window and to play
// the user and the window manager. Every suite that starts the updater does
// it through UpdaterSession.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/xserver.h"

namespace testing_support {

// A private X server with a driver connected to it. A session makes its own,
// or several sessions take turns on one (a suite that starts the updater many
// times in one test). For the Windows program it is the run's X server
// (DISPLAY), where Wine keeps the desktop that all its programs share; the
// options are then not used.
class TestDisplay {
 public:
  explicit TestDisplay(const XServerOptions& options = {});
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  // Empty when the server is up and the driver connected; else what went wrong.
  const std::string& failure() const { return failure_; }
  const std::string& name() const { return name_; }  // ":N"
  XDriver& driver() { return *driver_; }

 private:
  std::unique_ptr<XServer> server_;
  std::string name_;
  std::unique_ptr<XDriver> driver_;
  std::string failure_;
};

// The ways a user closes the updater's window.
enum class CloseKind {
  // The window manager's request, WM_DELETE_WINDOW to the window (Linux; for
  // the Windows program, to its X window when Wine runs without a desktop).
  WindowManager,
  // Alt+F4 with the pointer over the window (Windows).
  AltF4,
  // A click on the close box of the frame that Wine draws (Windows).
  CloseBox,
  // WM_SYSCOMMAND/SC_CLOSE or WM_CLOSE posted to the window, as a click on the
  // close box or a program that closes the window does on Windows.
  PostedSystemClose,
  PostedClose,
};
// By the name that the soak takes ("wm-delete", "alt-f4", "close-box",
// "sc-close", "wm-close").
std::optional<CloseKind> closeKindNamed(const std::string& name);
std::string nameOf(CloseKind kind);
// Every way a user can close the window on the platform under test: the
// Windows program on Wine's desktop has a frame with a close box; as an X
// window of its own, the X server's window manager request instead.
std::vector<CloseKind> closeKindsHere();

struct UpdaterSessionOptions {
  std::string workingDirectory;                   // the application folder
  std::string apiBase = "http://127.0.0.1:1";     // QUORLA_API_BASE_URL
  int dpi = 96;                                   // of a display of the session's own
  std::map<std::string, std::string> environment; // added to the defaults
  // What to start when the updater runs under a wrapper: its last word is the
  // updater. Empty: the updater under test (updater_target.h), under Wine
  // for the Windows program.
  std::vector<std::string> command;
  // A close made ready before the updater starts, for the Windows program's
  // kinds that another Wine program brings about (close-box, sc-close,
  // wm-close): that program is then started already, and requestClose(kind)
  // acts within milliseconds, not after the seconds Wine takes to start one
  // under load.
  std::optional<CloseKind> armedClose;
};

class UpdaterSession {
 public:
  // On a display of its own.
  explicit UpdaterSession(const UpdaterSessionOptions& options);
  // On `display`, which outlives the session.
  UpdaterSession(TestDisplay& display, const UpdaterSessionOptions& options);
  ~UpdaterSession();
  UpdaterSession(const UpdaterSession&) = delete;
  UpdaterSession& operator=(const UpdaterSession&) = delete;

  // Empty when the updater's window is on screen; else what went wrong.
  const std::string& failure() const { return failure_; }

  XDriver& driver() { return display_->driver(); }
  // The updater's window; for the Windows program, Wine's desktop that shows it.
  unsigned long window() const { return window_; }
  Process& process() { return *process_; }
  // What the updater wrote to its standard output and error.
  std::string output() const;

  // Waits until the error dialog (its red icon) is on screen and gives the
  // picture that shows it; an empty picture when it did not come or the
  // updater ended first.
  Image waitForDialog(double seconds = 30);
  // Tab, then Space: the way a keyboard user presses the dialog's button.
  void dismissDialogWithKeys();
  // Closes the window once, so that a close that is lost shows: by default
  // with the window manager's request; on Wine's desktop, which has no
  // window manager of X's, with Alt+F4.
  void requestClose();
  void requestClose(CloseKind kind);
  // The exit status, or -1 when the updater has not ended in time.
  int exitStatus(double seconds = 15);

 private:
  void start(const UpdaterSessionOptions& options);
  // Wine's desktop (window_, empty when the program starts), once it shows
  // the updater's window: its own picture differs from the empty desktop's.
  bool waitForWindowOnWineDesktop(double seconds);
  // Under Wine a key may come before the window takes it: the keys are sent
  // again until the updater ends (or the time is up).
  void pressUntilEnded(const std::vector<std::vector<std::string>>& chords, double seconds);
  // Starts post_close.exe for `kind` to wait for the word to act.
  void armClose(CloseKind kind);
  // Has post_close.exe do its part of `kind`: the one made ready, else one
  // started now.
  void runCloser(CloseKind kind);

  TempDir logs_;
  std::unique_ptr<TestDisplay> ownDisplay_;
  TestDisplay* display_ = nullptr;
  std::unique_ptr<Process> process_;
  unsigned long window_ = 0;
  std::unique_ptr<Process> armedCloser_;
  CloseKind armedKind_ = CloseKind::WindowManager;
  int redBeforeDialog_ = 0;  // Wine: the red of the desktop's own (window icons)
  std::string failure_;
};

// How the tests start the updater: in `folder`, on `display`, asking
// `apiBase`, with its output in `outputFile`, light theme, English, software
// OpenGL, and none of the tester's scale, language or proxy settings.
ProcessOptions updaterProcessOptions(const std::string& display, const std::string& folder,
                                     const std::string& apiBase, const std::string& outputFile);

// Whether a pixel has the red of the dialog's error icon.
bool isErrorRed(const std::uint8_t* rgb);
// How many pixels of a picture have it.
int errorRedPixels(const Image& image);
// Whether a picture holds the red of the dialog's error icon.
bool showsErrorIcon(const Image& image);

}  // namespace testing_support
