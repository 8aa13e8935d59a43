/*
 * Checks fault cases against the updater. Each case's serve function puts routes on a scripted
 * server, usually the good release with one route then replaced by a later route on the same path.
 * run checks a case twice: first, on Linux, the updater's stages in this process, for the dialog's
 * text; then the real updater on a fresh server, which is ended by the dialog's keys, by a close,
 * or by letting the update succeed. Afterwards the application folder is compared with the only
 * files a run may leave.
 */
#include "support/fault_runs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "support/release_server.h"
#include "support/run_in_process.h"
#include "support/updater_target.h"

namespace testing_support {

namespace {

// What a run leaves in the application folder: each file with its content's
// digest, folders with a trailing "/".
std::map<std::string, std::string> folderContents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  std::error_code ignored;
  // Errors go into `ignored` instead of throwing; keys are relative to the folder, so the same
  // layout gives the same map wherever the temporary folder sits.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    const std::string relative = std::filesystem::relative(it->path(), folder).string();
    if (it->is_directory(ignored))
      contents[relative + "/"] = "";
    else
      contents[relative] = sha256Hex(readFile(it->path().string()));
  }
  return contents;
}

std::string describe(const std::map<std::string, std::string>& contents) {
  std::string text;
  // Folders carry an empty digest and print as just their name, such as "  updates_temp/"; a file
  // shows only the first 12 hex digits of its digest.
  for (const auto& [name, digest] : contents) text += "  " + name + (digest.empty() ? "" : " " + digest.substr(0, 12)) + "\n";
  return text;
}

// One X server for a test, and the real updater started on it as often as

// Only Quorla.exe (as `program`) and the staging folder with at most its two
// files: nothing else was written.
void expectOnlyTheRunsFiles(const AppFolder& app, const std::string& program, const std::string& label) {
  const auto contents = folderContents(app.dir.path());
  EXPECT_TRUE(readFile(app.target()) == program) << label << ": Quorla.exe is not the program expected";
  for (const auto& [name, digest] : contents) {
    // The staging folder and its two files may remain, because a failed or closed run may have
    // staged a download before it stopped.
    const bool allowed = name == "Quorla.exe" || name == "updates_temp/" || name == "updates_temp/Quorla.exe" ||
                         name == "updates_temp/Quorla.exe.sha256";
    EXPECT_TRUE(allowed) << label << ": unexpected " << name << " in\n" << describe(contents);
  }
}

}  // namespace

// Lets gtest name a parameterised case by its name instead of dumping the struct's bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

std::string goodProgram() { return patternBytes(200'000); }

void serveGoodRelease(ScriptedServer& server) {
  // The JSON is built when the request arrives, from s.url, so its links point at this server's
  // own /exe and /digest.
  server.route(kReleasePath, answerWith([](const ScriptedServer& s) { return releaseJson({s.url("/exe"), s.url("/digest")}); }));
  server.route("/exe", answer(goodProgram()));
  server.route("/digest", answer(sha256Hex(goodProgram()) + "\n"));
}

std::function<void(ScriptedServer&)> lookupAnswers(Handler handler) {
  // The handler is captured by value; the returned function serves the good release first and then
  // routes the lookup path to this handler.
  return [handler](ScriptedServer& server) {
    serveGoodRelease(server);
    server.route(kReleasePath, handler);
  };
}

std::function<void(ScriptedServer&)> executableAnswers(Handler handler) {
  return [handler](ScriptedServer& server) {
    serveGoodRelease(server);
    server.route("/exe", handler);
  };
}

std::function<void(ScriptedServer&)> releaseIs(std::function<std::string(const ScriptedServer&)> json) {
  return [json](ScriptedServer& server) {
    serveGoodRelease(server);
    server.route(kReleasePath, answerWith(json));
  };
}

std::unique_ptr<UpdaterSession> FaultRuns::start(const std::string& folder, const std::string& apiBase,
                                                 std::vector<std::string> command) {
  return ProgramTest::run(UpdaterSessionOptions{folder, apiBase, 96, {}, std::move(command)});
}

void FaultRuns::run(const FaultCase& c) {
  SCOPED_TRACE(c.name);
  // The message is the Linux program's own run: the Windows pass leaves it out.
  if (c.end == End::Dialog && !c.expected.empty() && !targetIsWindows()) {
    ScriptedServer server;
    c.serve(server);
    AppFolder app;
    const StagesOutcome outcome = runStagesIn(app.dir.path(), server.base());
    // maskPort lets a pattern written with PORT match any port; "no failure" is the text when the
    // stages succeed, so a pattern for an error fails with a readable message.
    const std::string message = maskPort(outcome.error ? outcome.error->text : "no failure", server.port());
    // regex_match must match the whole message, not a part of it; the report is cut to 500
    // characters.
    EXPECT_TRUE(std::regex_match(message, std::regex(c.expected))) << c.name << ": " << message.substr(0, 500);
    if (c.neverRequested) EXPECT_FALSE(wasRequested(server, c.neverRequested)) << c.neverRequested;
  }

  // The same server through the real updater.
  ScriptedServer server;
  c.serve(server);
  AppFolder app;
  auto updater = start(app.dir.path(), server.base());
  ASSERT_EQ(updater->failure(), "");
  switch (c.end) {
    case End::Dialog:
      // A width of 0 means no dialog was seen within the timeout; the status is read without
      // waiting, to tell a crash or an early end apart.
      ASSERT_GT(updater->waitForDialog(kDialogTimeout).width, 0)
          << "no dialog; status " << updater->exitStatus(0) << "\n" << updater->output();
      // Tab and Space press the dialog's button, which must end the updater with status 1 and
      // leave the old program in place.
      updater->dismissDialogWithKeys();
      EXPECT_EQ(updater->exitStatus(kExitTimeout), 1);
      expectOnlyTheRunsFiles(app, app.oldProgram, c.name);
      break;
    case End::Close:
      // Closing only counts once the updater hangs on the request it waits for; a case with
      // `expected` also waits until that file has content, such as a partly downloaded program.
      ASSERT_TRUE(pollUntil(kDialogTimeout, [&] { return wasRequested(server, c.waitFor); }))
          << "no request for " << c.waitFor;
      if (!c.expected.empty())
        ASSERT_TRUE(pollUntil(kDialogTimeout, [&] { return fileSize(app.dir / c.expected) > 0; }))
            << c.expected << " not written";
      // A process that has already ended would make the close test nothing, so the case stops here
      // and shows its status and output.
      ASSERT_TRUE(updater->process().running()) << "ended with " << updater->exitStatus(0) << "\n" << updater->output();
      updater->requestClose();
      EXPECT_EQ(updater->exitStatus(kExitTimeout), 0);
      expectOnlyTheRunsFiles(app, app.oldProgram, c.name);
      break;
    case End::Success:
      // The extra 30 seconds cover the download and the install after the dialog timeout.
      EXPECT_EQ(updater->exitStatus(kDialogTimeout + 30), 0) << updater->output();
      EXPECT_TRUE(readFile(app.target()) == (c.program.empty() ? goodProgram() : c.program)) << "not the new program";
      EXPECT_FALSE(exists(app.dir / "updates_temp"));
      break;
  }
  // Checked for every way a run ends, against the real run's server only.
  if (c.neverRequested) EXPECT_FALSE(wasRequested(server, c.neverRequested)) << c.neverRequested;
}

}  // namespace testing_support
