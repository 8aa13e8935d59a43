// What a blind user hears: Orca itself, on a desktop of the test's own
// (tests/screen_reader_session.py: a private session bus, at-spi2-core's
// accessibility bus, speech-dispatcher, openbox giving new windows the
// focus), speaking the real updater through a failed update, stage by stage.
// zenity's GTK progress and error dialogs go through the same table
// (tests/support/zenity_update.sh): what Orca says for them shows that the
// desktop works, and what a user of GTK programs expects.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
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

// Each stage's words may take this long on a loaded machine: Orca speaks
// within a second or two when it is not starved.
constexpr double kStageLimit = 60;

// ---- The desktop with the screen reader ------------------------------------------

class ScreenReader {
 public:
  explicit ScreenReader(const std::string& display) {
    ProcessOptions options;
    options.environment = {{"DISPLAY", display}};
    options.unsetEnvironment = {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE",
                                "XDG_RUNTIME_DIR", "SPEECHD_ADDRESS"};
    options.outputFile = dir_ / "session.out";
    // Everything the session starts stays in this group, whatever reparents it.
    options.ownProcessGroup = true;
    process_ = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/dbus-run-session", "--", QUORLA_TEST_PYTHON,
                                 sourcePath("tests/screen_reader_session.py"), "--folder", dir_.path()},
        options);
    // Orca's start on a busy machine: the session gives it two minutes.
    pollUntil(150, [&] {
      return !readFile(dir_ / "address").empty() || !readFile(dir_ / "error").empty() || !process_->running();
    });
    address_ = readFile(dir_ / "address");
    if (address_.empty())
      failure_ = "no screen reader: " + readFile(dir_ / "error") + readFile(dir_ / "session.out") +
                 readFile(dir_ / "orca.out");
  }
  ~ScreenReader() {
    writeFile(dir_ / "quit", "");
    process_->wait(30);
    // A program of the session that outlived it (the registry daemon is
    // started by the bus and reparented) is ended with the group.
    ::kill(-process_->pid(), SIGKILL);
  }

  const std::string& failure() const { return failure_; }
  // What a program needs to be heard: the session bus (through which the
  // accessibility bus is found) and the runtime folder with the sockets.
  std::map<std::string, std::string> environment() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", address_}, {"XDG_RUNTIME_DIR", dir_ / "runtime"}};
  }
  // Everything Orca has spoken so far, one utterance each.
  std::vector<std::string> utterances() const {
    std::vector<std::string> out;
    std::istringstream lines(readFile(dir_ / "speech.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      const nlohmann::json text = nlohmann::json::parse(line, nullptr, false);
      if (text.is_string()) out.push_back(text.get<std::string>());
    }
    return out;
  }

 private:
  TempDir dir_;
  std::unique_ptr<Process> process_;
  std::string address_, failure_;
};

// ---- Words heard in order -------------------------------------------------------------

std::string collapseSpaces(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (!space) out += c;
    else if (!out.empty() && out.back() != ' ') out += ' ';
  }
  return out;
}

std::string regexLiteral(const std::string& text) {
  std::string out;
  for (char c : collapseSpaces(text)) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// Whether the words (regular expressions) were heard one after the other in
// the utterances from `from` on; if so, the index of the utterance after the
// one that held the last word.
std::optional<std::size_t> heardInOrder(const std::vector<std::string>& utterances, std::size_t from,
                                        const std::vector<std::string>& words) {
  std::string text;
  std::vector<std::size_t> ends;  // where each utterance ends in `text`
  for (std::size_t i = from; i < utterances.size(); ++i) {
    text += collapseSpaces(utterances[i]) + " ";
    ends.push_back(text.size());
  }
  std::size_t at = 0;
  for (const std::string& word : words) {
    std::smatch match;
    if (!std::regex_search(text.cbegin() + static_cast<std::ptrdiff_t>(at), text.cend(), match, std::regex(word)))
      return std::nullopt;
    at += static_cast<std::size_t>(match.position(0) + match.length(0));
  }
  if (words.empty()) return from;
  std::size_t last = 0;  // the utterance that holds the last word's last character
  while (last < ends.size() && ends[last] < at) ++last;
  return from + last + 1;
}

// Waits until the words are heard in order from the utterance `from` on;
// gives the utterance after the last word's.
std::optional<std::size_t> waitToHear(const ScreenReader& reader, std::size_t from,
                                      const std::vector<std::string>& words) {
  std::optional<std::size_t> end;
  pollUntil(kStageLimit, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // Orca's pace; spare the CPU it needs
    return (end = heardInOrder(reader.utterances(), from, words)).has_value();
  });
  return end;
}

std::string spokenSince(const ScreenReader& reader, std::size_t from) {
  std::ostringstream spoken;
  const std::vector<std::string> utterances = reader.utterances();
  for (std::size_t i = from; i < utterances.size(); ++i) spoken << "  '" << utterances[i] << "'\n";
  return spoken.str();
}

// ---- The stages -------------------------------------------------------------------

enum class Program { Updater, Zenity };

// Stands for the failure's message in a stage's words.
const std::string kMessage = "<the message>";

// How one program's stage begins and what must be heard from then on.
struct Heard {
  std::vector<std::string> keys;  // pressed to begin it (X keysym names); none: it comes by itself
  std::string cue;                // for the GTK twin: the file it waits for before the stage
  std::vector<std::string> words; // in order, regular expressions
};

struct Stage {
  const char* name;
  Heard updater, zenity;
};

const Stage kStages[] = {
    {"the window appearing",
     {{}, "", {"Quorla Updater", "Preparing for update"}},
     {{}, "", {"Quorla Updater", "Preparing for update"}}},
    // GTK speaks no change of a label: the updater's status is its own.
    {"the download under way",
     {{}, "", {"Downloading update", R"(\d+ percent)"}},
     {{}, "download", {R"(\d+ percent)"}}},
    // The updater's dialog opens with nothing focused (Tab reaches the
    // button), so its button is heard at Tab; zenity's has the focus at once.
    {"a failure's dialog, before any key",
     {{}, "", {"Error", kMessage}},
     {{}, "failure", {"Error", kMessage, "OK push button"}}},
    // Orca tells where the focus is: zenity's button has it from the start,
    // the updater's dialog holds it until Tab.
    {"where am I (KP_Enter)",
     {{"KP_Enter"}, "", {"Error"}},
     {{"KP_Enter"}, "", {"OK push button"}}},
    // Orca echoes a key it lets through. zenity's message is a selectable
    // label that Tab visits before the button (one key per stage: a key
    // that comes while GTK waits for Orca's word on the last one may be
    // lost); the updater's button is its only stop.
    {"Tab", {{"Tab"}, "", {"OK push button"}}, {{"Tab"}, "", {kMessage}}},
    {"Tab again, to zenity's button", {{}, "", {}}, {{"Tab"}, "", {"OK push button"}}},
    {"Space", {{"space"}, "", {}}, {{"space"}, "", {}}},
};

// A release whose digest file names another program: the run fails at the
// check, after a download that takes a few seconds.
std::string mismatchedRelease(const ReleaseServer& server) {
  publish(server, readFile(QUORLA_FAKE_APP), sha256Hex("another program") + "\n");
  return publishAddresses(server, {server.httpUrl("/download/Quorla.exe?trickle=3&piece=512"),
                                   server.httpUrl("/download/Quorla.exe.sha256")});
}

class ScreenReaderTest : public ::testing::TestWithParam<Program> {};

TEST_P(ScreenReaderTest, EveryStageOfAFailedUpdateIsSpoken) {
  ReleaseServer server;
  ASSERT_EQ(server.startError(), "");
  const std::string apiBase = mismatchedRelease(server);

  // The failure's message, from the same run in this process.
  TempDir twin;
  writeFile(twin / "Quorla.exe", kOldProgram, 0755);
  const StagesOutcome outcome = runStagesIn(twin.path(), apiBase);
  ASSERT_TRUE(outcome.error) << "the run went through";
  const std::string message = dialogMessage(outcome.error->text);

  TestDisplay display;
  ASSERT_EQ(display.failure(), "");
  ScreenReader reader(display.name());
  ASSERT_EQ(reader.failure(), "");
  TempDir app, cues;
  writeFile(app / "Quorla.exe", kOldProgram, 0755);
  ProcessOptions gtk;
  gtk.environment = reader.environment();
  gtk.environment.insert({{"DISPLAY", display.name()}, {"LANG", "C.UTF-8"}});
  gtk.unsetEnvironment = {"NO_AT_BRIDGE", "AT_SPI_BUS_ADDRESS", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "GTK_THEME"};
  gtk.outputFile = app / "gtk.out";

  // Quorla starts the updater and ends: the window that had the focus, and
  // Orca's place in it, are gone when the update's window comes.
  // On a starved machine GTK's first activation of a new window now and then
  // never reaches Orca, which then says nothing of that window: the set-up
  // tries its launcher again rather than fail on it.
  std::size_t from = reader.utterances().size();  // the first utterance of the stage
  std::optional<std::size_t> end;
  for (int attempt = 0; attempt < 3 && !end; ++attempt) {
    Process launcher({"/usr/bin/zenity", "--info", "--title", "Quorla", "--text", "Quorla 1.0"}, gtk);
    end = waitToHear(reader, from, {"Quorla", "OK push button"});
    launcher.signal(SIGTERM);
    launcher.wait(kStageLimit);
  }
  ASSERT_TRUE(end) << "Orca does not speak a GTK dialog:\n" << spokenSince(reader, from) << readFile(app / "gtk.out");
  from = *end;

  std::unique_ptr<UpdaterSession> updater;
  std::unique_ptr<Process> zenity;
  if (GetParam() == Program::Updater) {
    updater = std::make_unique<UpdaterSession>(display, UpdaterSessionOptions{app.path(), apiBase, 96,
                                                                              reader.environment()});
    ASSERT_EQ(updater->failure(), "");
  } else {
    zenity = std::make_unique<Process>(
        std::vector<std::string>{"/bin/sh", sourcePath("tests/support/zenity_update.sh"), cues.path(), message}, gtk);
  }

  for (const Stage& stage : kStages) {
    const Heard& heard = GetParam() == Program::Updater ? stage.updater : stage.zenity;
    if (!heard.keys.empty() || !heard.cue.empty()) from = reader.utterances().size();
    if (!heard.cue.empty()) writeFile(cues / heard.cue, "");
    for (const std::string& key : heard.keys) display.driver().pressKey(key);
    std::vector<std::string> words;
    for (const std::string& word : heard.words) words.push_back(word == kMessage ? regexLiteral(message) : word);
    end = waitToHear(reader, from, words);
    EXPECT_TRUE(end) << stage.name << ": not heard in order:\n  " << ::testing::PrintToString(heard.words)
                     << "\nOrca spoke since the stage began:\n" << spokenSince(reader, from);
    if (end) from = *end;
  }

  if (updater) EXPECT_EQ(updater->exitStatus(kStageLimit), 1) << updater->output();
  if (zenity) EXPECT_EQ(zenity->wait(kStageLimit), 1) << readFile(app / "gtk.out");
}

INSTANTIATE_TEST_SUITE_P(Programs, ScreenReaderTest, ::testing::Values(Program::Updater, Program::Zenity),
                         [](const auto& info) { return info.param == Program::Updater ? "Updater" : "Zenity"; });

}  // namespace
