#pragma once
// The real updater binary run as a user would: in an application folder, in a
// private X server, with the driver at hand to watch its window and to play
// the user and the window manager. Every suite that starts the updater does
// it through UpdaterSession.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/xserver.h"

namespace testing_support {

// A private X server with a driver connected to it. A session makes its own,
// or several sessions take turns on one (a suite that starts the updater many
// times in one test).
class TestDisplay {
 public:
  explicit TestDisplay(const XServerOptions& options = {});
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  // Empty when the server is up and the driver connected; else what went wrong.
  const std::string& failure() const { return failure_; }
  const std::string& name() const { return server_.display(); }  // ":N"
  XDriver& driver() { return *driver_; }

 private:
  XServer server_;
  std::unique_ptr<XDriver> driver_;
  std::string failure_;
};

struct UpdaterSessionOptions {
  std::string workingDirectory;                   // the application folder
  std::string apiBase = "http://127.0.0.1:1";     // QUORLA_API_BASE_URL
  int dpi = 96;                                   // of a display of the session's own
  std::map<std::string, std::string> environment; // added to the defaults
  // What to start when the updater runs under a wrapper: its last word is the
  // updater. Empty: the updater alone.
  std::vector<std::string> command;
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
  // What a window manager sends when the user clicks the close box.
  void requestClose();
  // The exit status, or -1 when the updater has not ended in time.
  int exitStatus(double seconds = 15);

 private:
  void start(const UpdaterSessionOptions& options);

  TempDir logs_;
  std::unique_ptr<TestDisplay> ownDisplay_;
  TestDisplay* display_ = nullptr;
  std::unique_ptr<Process> process_;
  unsigned long window_ = 0;
  std::string failure_;
};

// How the tests start the updater: in `folder`, on `display`, asking
// `apiBase`, with its output in `outputFile`, light theme, English, software
// OpenGL, and none of the tester's scale, language or proxy settings.
ProcessOptions updaterProcessOptions(const std::string& display, const std::string& folder,
                                     const std::string& apiBase, const std::string& outputFile);

// Whether a picture holds the red of the dialog's error icon.
bool showsErrorIcon(const Image& image);

}  // namespace testing_support
