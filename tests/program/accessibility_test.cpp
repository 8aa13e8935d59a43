// The updater as a screen reader finds it: a real AT-SPI client
// (tests/accessibility_reader.py, pyatspi) on a private session bus made by
// dbus-run-session, with at-spi2-core's bus and registry, reads the real
// binary's window under Xvfb while it runs against the local release server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/program_test.h"
#include "support/release_server.h"
#include "support/run_in_process.h"
#include "support/updater_session.h"
#include "updater/status_view.h"

namespace {

using namespace testing_support;
using nlohmann::json;

std::string newProgram() { return readFile(QUORLA_FAKE_APP); }

// A release whose program comes slowly, in small pieces, so that the bar
// stands in the middle for a while; `digest` is the digest file's text.
std::string slowRelease(const ReleaseServer& server, const std::string& digest, double seconds) {
  publish(server, newProgram(), digest);
  std::ostringstream trickle;
  trickle << "?trickle=" << seconds << "&piece=512";
  return publishAddresses(server, {server.httpUrl("/download/Quorla.exe" + trickle.str()),
                                   server.httpUrl("/download/Quorla.exe.sha256")});
}

// The reader on a session bus of its own; the updater is started on that bus.
class Reader {
 public:
  explicit Reader(bool pressWhenDialog, const std::vector<std::string>& readerOptions = {}) {
    std::vector<std::string> command = {"/usr/bin/dbus-run-session", "--",           QUORLA_TEST_PYTHON,
                                        sourcePath("tests/accessibility_reader.py"),
                                        "--address-file",      dir_ / "address", "--log", dir_ / "log.jsonl",
                                        "--quit-file",         dir_ / "quit", "--pid-file", dir_ / "pid"};
    if (pressWhenDialog) command.push_back("--press-when-dialog");
    command.insert(command.end(), readerOptions.begin(), readerOptions.end());
    ProcessOptions options;
    // at-spi2-core's accessibility bus listens in the runtime folder: one of
    // its own, so that runs side by side never meet on one bus.
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    options.environment = {{"XDG_RUNTIME_DIR", runtime_.path()}};
    options.unsetEnvironment = {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE"};
    options.outputFile = dir_ / "reader.out";
    process_ = std::make_unique<Process>(command, options);
    pollUntil(20, [&] { return !readFile(dir_ / "address").empty() || !process_->running(); });
    address_ = readFile(dir_ / "address");
  }
  // The reader ends on the quit file, and dbus-run-session then ends the
  // buses; a reader that hangs is killed itself, so that the same happens.
  ~Reader() {
    writeFile(dir_ / "quit", "");
    const std::string pid = readFile(dir_ / "pid");
    if (!pid.empty() && !pollUntil(10, [&] { return ::kill(std::stoi(pid), 0) != 0; }))
      ::kill(std::stoi(pid), SIGKILL);
    process_->wait(10);
  }

  const std::string& busAddress() const { return address_; }
  std::string runtimeDir() const { return runtime_.path(); }
  std::string output() const { return readFile(dir_ / "reader.out"); }

  // Everything the reader wrote so far, one record per line.
  std::vector<json> records() const {
    std::vector<json> out;
    std::istringstream lines(readFile(dir_ / "log.jsonl"));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line.back() == '}') out.push_back(json::parse(line, nullptr, false));
    return out;
  }
  std::vector<json> readings() const {
    std::vector<json> out;
    for (const json& r : records())
      if (r.contains("reading")) out.push_back(r["reading"]);
    return out;
  }
  std::vector<json> events() const {
    std::vector<json> out;
    for (const json& r : records())
      if (r.contains("event")) out.push_back(r);
    return out;
  }
  std::string log() const { return readFile(dir_ / "log.jsonl"); }
  // Whether an event of this type came from a node of this role.
  bool heard(const std::string& type, const std::string& role) const {
    for (const json& e : events())
      if (e.value("event", "") == type && e.value("role", "") == role) return true;
    return false;
  }

 private:
  TempDir dir_, runtime_;
  std::unique_ptr<Process> process_;
  std::string address_;
};

class AccessibilityTest : public ProgramTest {
 protected:
  std::unique_ptr<UpdaterSession> run(const Reader& reader, const std::string& apiBase) {
    // The bridge's own socket goes to the runtime folder too, not to the
    // user's cache.
    return ProgramTest::run(
        apiBase, {{"DBUS_SESSION_BUS_ADDRESS", reader.busAddress()}, {"XDG_RUNTIME_DIR", reader.runtimeDir()}});
  }
};

// ---- The stages, as read -----------------------------------------------------------

// What the reader must find, in this order, during a whole update: the status
// text and the range the bar's percentage is in.
struct StageReading {
  const char* stage;
  const char* status;
  int lowest, highest;
};

const StageReading kStages[] = {
    {"the pause", "Preparing for update...", 0, 0},
    {"the middle of the download", "Downloading update...", 1, 99},
    {"the end", "Cleaning and starting...", 100, 100},
};

TEST_F(AccessibilityTest, TheTreeFollowsTheStagesOfAnUpdate) {
  const std::string program = newProgram();
  const std::string apiBase = slowRelease(server_, sha256Hex(program) + "\n", 3);
  Reader reader(false);
  ASSERT_FALSE(reader.busAddress().empty()) << reader.output();
  auto session = run(reader, apiBase);
  ASSERT_EQ(session->failure(), "");
  EXPECT_EQ(session->exitStatus(40), 0) << session->output();
  ASSERT_TRUE(pollUntil(10, [&] { return reader.log().find("\"gone\"") != std::string::npos; }))
      << reader.log() << reader.output();

  const std::vector<json> readings = reader.readings();
  ASSERT_FALSE(readings.empty()) << reader.output();
  std::size_t next = 0;
  for (const json& r : readings) {
    EXPECT_EQ(r.value("window", ""), "Quorla Updater");
    EXPECT_EQ(r.value("min", -1.0), 0.0);
    EXPECT_EQ(r.value("max", -1.0), 100.0) << r.dump();
    // The percentage is whole, as the bar shows it.
    const double progress = r.value("progress", -1.0);
    EXPECT_EQ(progress, static_cast<int>(progress));
    EXPECT_FALSE(r.contains("dialog"));
    if (next < std::size(kStages)) {
      const StageReading& s = kStages[next];
      if (r.value("status_text", "") == s.status && progress >= s.lowest && progress <= s.highest) ++next;
    }
  }
  EXPECT_EQ(next, std::size(kStages)) << "not read: " << (next < std::size(kStages) ? kStages[next].stage : "")
                                      << "\n" << reader.log();
}

// ---- A failed run: the dialog, and its button invoked by the client ----------------

struct FailureReading {
  const char* name;
  std::function<std::string(const ReleaseServer&)> prepare;  // gives the API base
  const char* status;  // the stage that failed
};

class FailedRun : public AccessibilityTest, public ::testing::WithParamInterface<FailureReading> {};

// A digest file that is no digest: the mismatch message quotes it whole,
// far more than the dialog shows at once, lines and all.
std::string longDigestFile() {
  std::string text;
  for (int line = 0; line < 200; ++line)
    text += "строка " + std::to_string(line) + ": not a digest, quoted whole in the message\n";
  return text;
}

void PrintTo(const FailureReading& c, std::ostream* out) { *out << c.name; }

const FailureReading kFailures[] = {
    {"LookupRefused", [](const ReleaseServer&) { return std::string("http://127.0.0.1:1"); },
     "Checking the release on GitHub..."},
    {"DownloadCutShort",
     [](const ReleaseServer& s) {
       return publishAddresses(s, {s.httpUrl("/bytes/100000?cut=5000"), s.httpUrl("/bytes/64")});
     },
     "Downloading update..."},
    {"LongMismatchMessage",
     [](const ReleaseServer& s) { return slowRelease(s, longDigestFile(), 0); },
     "Checking integrity..."},
};

TEST_P(FailedRun, TheDialogHoldsTheWholeFailureTextAndItsButtonEndsTheRun) {
  const FailureReading& c = GetParam();

  // The failure text, from the same run in this process.
  TempDir twin;
  writeFile(twin / "Quorla.exe", kOldProgram, 0755);
  const StagesOutcome outcome = runStagesIn(twin.path(), c.prepare(server_));
  ASSERT_TRUE(outcome.error) << "the run went through";
  const std::string message = dialogMessage(outcome.error->text);

  Reader reader(true);
  ASSERT_FALSE(reader.busAddress().empty()) << reader.output();
  auto session = run(reader, c.prepare(server_));
  ASSERT_EQ(session->failure(), "");
  // The reader invokes the button's action as soon as it finds the dialog.
  EXPECT_EQ(session->exitStatus(30), 1) << session->output() << reader.log();

  json dialogReading;
  for (const json& r : reader.readings())
    if (r.contains("dialog") && r["dialog"].contains("button")) dialogReading = r;
  ASSERT_FALSE(dialogReading.is_null()) << reader.log();
  EXPECT_EQ(dialogReading.value("status_text", ""), c.status);
  const json& dialog = dialogReading["dialog"];
  EXPECT_EQ(dialog.value("heading", ""), "Error");
  EXPECT_TRUE(dialog.value("message", "") == message)
      << "read " << dialog.value("message", "").size() << " bytes of " << message.size() << ":\n"
      << dialog.value("message", "").substr(0, 300);
  EXPECT_EQ(dialog.value("button", ""), "OK");
  EXPECT_EQ(dialog.value("actions", json::array()), json::array({"click"}));
  EXPECT_TRUE(dialog.value("focusable", false));
  EXPECT_FALSE(dialog.value("focused", true)) << "nothing has the focus when the dialog shows";
  EXPECT_NE(reader.log().find("\"pressed\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedRun, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- What a screen reader hears ------------------------------------------------------

TEST_F(AccessibilityTest, AReaderHearsTheStatusTheProgressTheAlertAndTheFocus) {
  const std::string apiBase = slowRelease(server_, std::string(64, '0') + "\n", 3);
  Reader reader(false);
  ASSERT_FALSE(reader.busAddress().empty()) << reader.output();
  auto session = run(reader, apiBase);
  ASSERT_EQ(session->failure(), "");
  ASSERT_GT(session->waitForDialog().width, 0) << session->output();
  auto heard = [&](const std::string& type, const std::string& role) { return reader.heard(type, role); };
  ASSERT_TRUE(pollUntil(10, [&] { return heard("object:state-changed:showing", "alert"); })) << reader.log();
  EXPECT_FALSE(heard("object:state-changed:focused", "push button"));
  session->driver().focus(session->window());
  session->driver().pressKey("Tab");
  EXPECT_TRUE(pollUntil(10, [&] { return heard("object:state-changed:focused", "push button"); })) << reader.log();
  session->driver().pressKey("space");
  EXPECT_EQ(session->exitStatus(), 1);

  std::vector<std::string> statuses;
  std::vector<double> values;
  std::vector<std::string> order;  // the kinds of news, each once, in the order first heard
  for (const json& e : reader.events()) {
    const std::string type = e.value("event", "");
    const std::string role = e.value("role", "");
    std::string kind;
    if (type == "object:property-change:accessible-name" && role == "label") {
      statuses.push_back(e.value("data", ""));
      kind = "status";
    } else if (type == "object:property-change:accessible-value" && role == "progress bar") {
      values.push_back(e.value("value", -1.0));
      kind = "progress";
    } else if (type == "object:state-changed:showing" && role == "alert") {
      EXPECT_EQ(e.value("name", ""), "Error");
      EXPECT_EQ(e.value("detail1", 0), 1);
      kind = "alert";
    } else if (type == "object:state-changed:focused" && role == "push button") {
      EXPECT_EQ(e.value("name", ""), "OK");
      EXPECT_EQ(e.value("detail1", 0), 1);
      kind = "focus";
    }
    if (!kind.empty() && std::find(order.begin(), order.end(), kind) == order.end()) order.push_back(kind);
  }
  // Each stage's status, in order; the first one may come before the bridge
  // has learnt that a reader listens (it starts once the window is shown).
  const std::vector<std::string> stages = {"Checking the release on GitHub...", "Downloading update...",
                                           "Loading verification hash...", "Checking integrity..."};
  ASSERT_GE(statuses.size(), 3u) << reader.log();
  EXPECT_TRUE(std::equal(statuses.begin(), statuses.end(), stages.end() - statuses.size())) << reader.log();
  EXPECT_EQ(order, (std::vector<std::string>{"status", "progress", "alert", "focus"})) << reader.log();
  // The bar's news: rising, ending at the whole, and throttled (a 3 s
  // download in some 30 pieces is told a few times a second at most).
  ASSERT_GE(values.size(), 3u) << reader.log();
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(values.back(), 100.0);
  EXPECT_LE(values.size(), 20u) << reader.log();
}

// ---- Where things are, and the keys ---------------------------------------------------

std::size_t characters(const std::string& utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool inside(const json& inner, const json& outer) {
  return inner[0] >= outer[0] && inner[1] >= outer[1] &&
         inner[0].get<int>() + inner[2].get<int>() <= outer[0].get<int>() + outer[2].get<int>() &&
         inner[1].get<int>() + inner[3].get<int>() <= outer[1].get<int>() + outer[3].get<int>();
}

TEST_F(AccessibilityTest, EveryNodeHasItsOwnPlaceAndTheMessageItsDrawnLines) {
  // The mismatch message quotes the digest file: some 160 characters, drawn
  // on several lines.
  const std::string apiBase = slowRelease(server_, std::string(64, '0') + "\n", 0);
  TempDir twin;
  writeFile(twin / "Quorla.exe", kOldProgram, 0755);
  const StagesOutcome outcome = runStagesIn(twin.path(), apiBase);
  ASSERT_TRUE(outcome.error);
  const std::string message = dialogMessage(outcome.error->text);

  Reader reader(false, {"--places"});
  ASSERT_FALSE(reader.busAddress().empty()) << reader.output();
  auto session = run(reader, apiBase);
  ASSERT_EQ(session->failure(), "");
  ASSERT_GT(session->waitForDialog().width, 0) << session->output();
  json places;
  ASSERT_TRUE(pollUntil(10, [&] {
    for (const json& r : reader.readings())
      if (r.contains("places") && r["places"].contains("lines") && !r["places"]["lines"].empty()) places = r["places"];
    return !places.is_null();
  })) << reader.log();
  session->requestClose();
  EXPECT_EQ(session->exitStatus(), 0);

  const json& frame = places["frame"];
  EXPECT_EQ(frame[2], 400);
  EXPECT_EQ(frame[3], 120);
  for (const char* node : {"label", "progress bar", "alert", "message", "button"}) {
    const json& box = places[node];
    EXPECT_GT(box[2], 0) << node;
    EXPECT_GT(box[3], 0) << node;
    EXPECT_TRUE(inside(box, frame)) << node << " " << box << " in " << frame;
  }
  EXPECT_GT(places["label"][1], frame[1]);
  EXPECT_GT(places["progress bar"][1], places["label"][1]);
  EXPECT_TRUE(inside(places["button"], places["alert"])) << places.dump();
  EXPECT_TRUE(inside(places["message"], places["alert"])) << places.dump();
  EXPECT_LT(places["button"][2].get<int>() * 2, frame[2].get<int>());

  // The lines as drawn: several, whole, in order, each first character
  // inside the message's area and below the line before.
  const json& lines = places["lines"];
  ASSERT_GE(lines.size(), 2u) << places.dump();
  std::string joined;
  int lastTop = -1;
  for (const json& line : lines) {
    EXPECT_EQ(line["start"].get<std::size_t>(), characters(joined)) << line.dump();
    joined += line["text"].get<std::string>();
    const json& first = line["first"];
    EXPECT_GT(first[2], 0) << line.dump();
    EXPECT_TRUE(inside(first, places["message"])) << line.dump() << " in " << places["message"];
    EXPECT_GT(first[1].get<int>(), lastTop) << line.dump();
    lastTop = first[1];
  }
  EXPECT_EQ(joined, message);
}

TEST_F(AccessibilityTest, AScreenReaderHasTheKeysFirstAndTheFocusFollowsTheWindow) {
  // The reader consumes the first key press (and its release), as a screen
  // reader does with its own commands.
  Reader reader(false, {"--places", "--consume-keys", "1"});
  ASSERT_FALSE(reader.busAddress().empty()) << reader.output();
  auto session = run(reader, "http://127.0.0.1:1");
  ASSERT_EQ(session->failure(), "");
  ASSERT_GT(session->waitForDialog().width, 0) << session->output();
  auto heard = [&](const std::string& type, const std::string& role) { return reader.heard(type, role); };
  auto keys = [&](bool consumed) {
    std::vector<json> out;
    for (const json& r : reader.records())
      if (r.contains("key") && r.value("consumed", !consumed) == consumed) out.push_back(r);
    return out;
  };
  session->driver().focus(session->window());
  ASSERT_TRUE(pollUntil(10, [&] { return heard("window:activate", "frame") || heard("window:activate", "alert"); }))
      << reader.log();
  EXPECT_TRUE(pollUntil(10, [&] {
    const std::vector<json> readings = reader.readings();
    return !readings.empty() && readings.back().value("active", false);
  })) << reader.log();

  session->driver().pressKey("Tab");
  ASSERT_TRUE(pollUntil(10, [&] { return keys(true).size() >= 2; })) << reader.log();
  const json tab = keys(true).front();
  EXPECT_EQ(tab.value("key", ""), "Tab");
  EXPECT_EQ(tab.value("keysym", 0), 0xff09);
  EXPECT_TRUE(tab.value("pressed", false));
  // The consumed Tab did nothing in the window; the next one moves the focus.
  EXPECT_FALSE(pollUntil(1, [&] { return heard("object:state-changed:focused", "push button"); }));
  session->driver().pressKey("Tab");
  EXPECT_TRUE(pollUntil(10, [&] { return heard("object:state-changed:focused", "push button"); })) << reader.log();
  EXPECT_FALSE(keys(false).empty());
  session->driver().pressKey("space");
  EXPECT_EQ(session->exitStatus(), 1);
}

}  // namespace
