// Whole updates through the real binary: a real window in a private X server,
// the local release server, a real application folder and a real started
// program. The 2 s and 1 s pauses are the program's own. A failed update is
// also run in this process, where the dialog's message can be read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/files.h"
#include "support/release_server.h"
#include "support/run_in_process.h"
#include "support/updater_session.h"

namespace {

using namespace testing_support;

// The old program's exact text; comparing the target with it after a run shows the update left the
// target untouched.
const std::string kOldProgram = "#!/bin/sh\necho the old Quorla\n";

std::string newProgram() { return readFile(QUORLA_FAKE_APP); }

std::size_t fileSize(const std::string& path) {
  // A failed stat gives 0, so a missing file and an empty file read alike. The DigestUnreachable
  // check therefore pairs its size test with an exists test.
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// The release the server publishes: the stand-in program and a digest file.
void publish(const ReleaseServer& server, const std::string& program, const std::string& digestFile) {
  // Mode 0755 makes the published program executable, so the updater can later start it from the
  // application folder.
  writeFile(server.releaseDir() + "/Quorla.exe", program, 0755);
  writeFile(server.releaseDir() + "/Quorla.exe.sha256", digestFile);
}

// A release JSON of our own, answered at `apiBase` of the result.
std::string customRelease(const ReleaseServer& server, const std::string& executableUrl,
                          const std::string& digestUrl) {
  // The two URLs go into the JSON without escaping, so they must not contain quotes or
  // backslashes.
  writeFile(server.jsonDir() + "/release.json",
            R"({"tag_name":"v2","assets":[{"name":"Quorla.exe","browser_download_url":")" +
                executableUrl + R"("},{"name":"Quorla.exe.sha256","browser_download_url":")" + digestUrl +
                R"("}]})");
  return server.httpUrl("/json/release?rest=");
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp stops the test before anything runs against a server that failed to
    // start.
    ASSERT_EQ(server_.startError(), "");
    writeFile(app_ / "Quorla.exe", kOldProgram, 0755);
  }

  std::unique_ptr<UpdaterSession> run(const std::string& apiBase,
                                      std::map<std::string, std::string> environment = {}) {
    auto session = std::make_unique<UpdaterSession>(
        UpdaterSessionOptions{app_.path(), apiBase, 96, std::move(environment)});
    // This is EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void. Callers check failure() again with ASSERT.
    EXPECT_EQ(session->failure(), "");
    return session;
  }

  ReleaseServer server_;
  TempDir app_;
};

// ---- A successful update ----------------------------------------------------------

struct ProtocolCase {
  const char* listener;
  const char* protocol;  // what the server saw
};

// Gtest uses this to print a parameter as its listener name instead of its raw bytes.
void PrintTo(const ProtocolCase& c, std::ostream* out) { *out << c.listener; }

class SuccessfulUpdate : public UpdateTest, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(SuccessfulUpdate, InstallsStartsAndEndsWithZero) {
  const ProtocolCase& c = GetParam();
  const std::string program = newProgram();
  // The digest line ends in a newline here, while other cases publish it without one, so both
  // forms are exercised.
  publish(server_, program, sha256Hex(program) + "\n");

  // The variable points the program at the server's CA file, so the https listeners' certificates
  // are accepted. The plain http case gets it too, unused.
  auto session = run(server_.url(c.listener), {{"SSL_CERT_FILE", server_.certificates().caFile}});
  ASSERT_EQ(session->failure(), "");
  EXPECT_EQ(session->exitStatus(30), 0) << session->output();

  // Comparing with == rather than EXPECT_EQ keeps a mismatch from dumping both program bodies into
  // the log.
  EXPECT_TRUE(readFile(app_ / "Quorla.exe") == program);
  EXPECT_FALSE(exists(app_ / "updates_temp"));
  EXPECT_FALSE(exists(app_ / "Quorla.exe.new"));

  // The new program was started as itself, in the folder, on null streams.
  ASSERT_TRUE(pollUntil(5, [&] { return exists(app_ / "started.txt"); }));
  const std::string started = readFile(app_ / "started.txt");
  EXPECT_NE(started.find("argc=1\nargv[0]=./Quorla.exe\n"), std::string::npos) << started;
  // canonical resolves any symlinks in the temporary path, so it matches the working directory as
  // the started program reports it.
  EXPECT_NE(started.find("cwd=" + std::filesystem::canonical(app_.path()).string() + "\n"), std::string::npos)
      << started;
  EXPECT_NE(started.find("fd0=/dev/null r\nfd1=/dev/null w\nfd2=/dev/null w\nfds=0,1,2\n"), std::string::npos)
      << started;

  // One lookup and two downloads, over the protocol the server offered.
  const std::vector<LoggedRequest> requests = server_.requests(c.listener);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, kReleasePath);
  EXPECT_EQ(requests[1].path, "/download/Quorla.exe");
  EXPECT_EQ(requests[2].path, "/download/Quorla.exe.sha256");
  // The User-Agent suffix follows the protocol. The https listener expects "Quorla-Updater/2.0",
  // while http and https_h1 expect "Quorla-Updater/1.1".
  const std::string agentSuffix = std::string(c.protocol) == "HTTP/2" ? "/2.0" : "/1.1";
  for (const LoggedRequest& request : requests) {
    EXPECT_EQ(request.protocol, c.protocol);
    EXPECT_EQ(request.header("User-Agent").value_or(""), "Quorla-Updater" + agentSuffix);
  }
}

// The name generator turns each listener into the test's suffix, such as
// SuccessfulUpdate.InstallsStartsAndEndsWithZero/https_h1.
INSTANTIATE_TEST_SUITE_P(Protocols, SuccessfulUpdate,
                         ::testing::Values(ProtocolCase{"http", "HTTP/1.1"}, ProtocolCase{"https_h1", "HTTP/1.1"},
                                           ProtocolCase{"https", "HTTP/2"}),
                         [](const auto& info) { return std::string(info.param.listener); });

// ---- A failure in each stage ------------------------------------------------------

struct FailureCase {
  const char* name;
  // Prepares the release and the folder; returns the API base address.
  std::function<std::string(const ReleaseServer&, const TempDir&)> prepare;
  // The status line of the stage that fails, and its message as a regular
  // expression in which PORT stands for the release server's HTTP port.
  const char* status;
  // The message is a function because WrongDigest can only build its text by reading and hashing
  // the program at run time. Fixed texts are wrapped by says.
  std::function<std::string()> message;
  // Checks the folder once the dialog has been dismissed.
  std::function<void(const TempDir&)> check;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

void targetIsOld(const TempDir& app) { EXPECT_EQ(readFile(app / "Quorla.exe"), kOldProgram); }

std::function<std::string()> says(std::string text) {
  // The text is captured by value, so the lambda outlives the argument.
  return [text] { return text; };
}

const FailureCase kFailures[] = {
    {"LookupAnsweredWithHtml",
     [](const ReleaseServer& s, const TempDir&) { return s.httpUrl("/notfound/html?rest="); },
     "Checking the release on GitHub...",
     says("Failed to retrieve data: invalid character '<' looking for beginning of value"),
     [](const TempDir& app) {
       // An answer that is not JSON fails at its first character, '<', before anything is
       // downloaded, so no staging folder appears.
       targetIsOld(app);
       EXPECT_FALSE(exists(app / "updates_temp"));
     }},
    {"ReleaseWithoutDigest",
     [](const ReleaseServer& s, const TempDir&) {
       // Only the program is published and no digest file, so the lookup finds one asset of the
       // two.
       writeFile(s.releaseDir() + "/Quorla.exe", newProgram(), 0755);
       return s.httpUrl();
     },
     "Checking the release on GitHub...", says("Files not found in GitHub Release"),
     [](const TempDir& app) {
       targetIsOld(app);
       EXPECT_FALSE(exists(app / "updates_temp"));
     }},
    {"ExecutableCutShort",
     [](const ReleaseServer& s, const TempDir&) {
       return customRelease(s, s.httpUrl("/bytes/100000?cut=5000"), s.httpUrl("/bytes/64"));
     },
     "Downloading update...", says("unexpected EOF"),
     [](const TempDir& app) {
       targetIsOld(app);
       // Only the bytes that arrived before the connection ended, 5000 of them, are left in the
       // staging folder.
       EXPECT_EQ(fileSize(app / "updates_temp/Quorla.exe"), 5000u);
     }},
    {"DigestUnreachable",
     [](const ReleaseServer& s, const TempDir&) {
       // Port 1 on the loopback address refuses connections, so the download of the digest fails
       // after the program has fully arrived.
       return customRelease(s, s.httpUrl("/bytes/1000"), "http://127.0.0.1:1/Quorla.exe.sha256");
     },
     "Loading verification hash...",
     says(R"(Get "http://127\.0\.0\.1:1/Quorla\.exe\.sha256": connection refused)"),
     [](const TempDir& app) {
       targetIsOld(app);
       EXPECT_EQ(fileSize(app / "updates_temp/Quorla.exe"), 1000u);
       EXPECT_TRUE(exists(app / "updates_temp/Quorla.exe.sha256"));
       // The digest file exists but is empty: it is created before its download fails.
       EXPECT_EQ(fileSize(app / "updates_temp/Quorla.exe.sha256"), 0u);
     }},
    {"WrongDigest",
     [](const ReleaseServer& s, const TempDir&) {
       // A digest of 64 zeros never matches the program's hash, so the integrity stage fails with
       // the downloaded program still staged.
       publish(s, newProgram(), std::string(64, '0') + "\n");
       return s.httpUrl();
     },
     "Checking integrity...",
     [] {
       // The dots are escaped because the text is used as a regular expression. The expected
       // digest comes first, then the actual hash of the program.
       return "хеш не совпал\\. Ожидали: " + std::string(64, '0') + ", получили: " + sha256Hex(newProgram());
     },
     [](const TempDir& app) {
       targetIsOld(app);
       EXPECT_TRUE(readFile(app / "updates_temp/Quorla.exe") == newProgram());
     }},
    {"TargetCannotBeReplaced",
     [](const ReleaseServer& s, const TempDir& app) {
       const std::string program = newProgram();
       publish(s, program, sha256Hex(program));
       std::filesystem::remove(app / "Quorla.exe");
       // Putting a directory where the program should be makes opening the target for writing
       // fail. The file inside it shows the directory was left alone.
       std::filesystem::create_directory(app / "Quorla.exe");
       writeFile(app / "Quorla.exe/keep.txt", "kept");
       return s.httpUrl();
     },
     "Installing files...", says(R"(open \./Quorla\.exe: Is a directory)"),
     [](const TempDir& app) {
       EXPECT_EQ(readFile(app / "Quorla.exe/keep.txt"), "kept");
       EXPECT_TRUE(exists(app / "updates_temp/Quorla.exe"));
       EXPECT_FALSE(exists(app / "Quorla.exe.new"));
     }},
};

class FailedUpdate : public UpdateTest, public ::testing::WithParamInterface<FailureCase> {};

// Each case runs twice. First it runs in this process, where the message can be read. Then it runs
// through the real binary, which shows the dialog and the exit status.
TEST_P(FailedUpdate, EndsInTheDialogAndExitsWithOne) {
  const FailureCase& c = GetParam();

  // The run in this process, in a folder of its own prepared alike: the
  // message the dialog shows, and the status line left behind it.
  TempDir twin;
  writeFile(twin / "Quorla.exe", kOldProgram, 0755);
  // prepare is called again later for app_. It rewrites the same server files, so both runs see
  // the same release.
  const StagesOutcome outcome = runStagesIn(twin.path(), c.prepare(server_, twin));
  ASSERT_TRUE(outcome.error) << "the run went through";
  std::string message = outcome.error->text;
  const std::string port = ":" + std::to_string(server_.port("http"));
  for (std::size_t at; (at = message.find(port)) != std::string::npos;) message.replace(at, port.size(), ":PORT");
  // regex_match needs the whole message to match, not just a part of it.
  EXPECT_TRUE(std::regex_match(message, std::regex(c.message()))) << message;
  EXPECT_EQ(outcome.statusLine, c.status);
  c.check(twin);

  // The real updater: the dialog, and status 1 once it is dismissed.
  auto session = run(c.prepare(server_, app_));
  ASSERT_EQ(session->failure(), "");
  // A width above zero is taken as proof that the dialog window appeared.
  ASSERT_GT(session->waitForDialog().width, 0) << "no dialog; updater output:\n" << session->output();
  session->dismissDialogWithKeys();
  EXPECT_EQ(session->exitStatus(), 1) << session->output();
  c.check(app_);
  // A failed update must never start a program, so no started.txt may appear.
  EXPECT_FALSE(exists(app_ / "started.txt"));
}

INSTANTIATE_TEST_SUITE_P(Stages, FailedUpdate, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Closing the window ----------------------------------------------------------------

TEST_F(UpdateTest, ClosedDuringThePauseSendsNothingAndWritesNothing) {
  const std::string program = newProgram();
  publish(server_, program, sha256Hex(program));
  auto session = run(server_.httpUrl());
  ASSERT_EQ(session->failure(), "");
  // The close comes right after start, during the program's pause before its lookup.
  session->requestClose();
  EXPECT_EQ(session->exitStatus(), 0);

  EXPECT_TRUE(server_.requests().empty());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(app_.path()))
    names.push_back(entry.path().filename().string());
  // The folder holds exactly the old program, so no staging folder or other file was created.
  EXPECT_EQ(names, std::vector<std::string>{"Quorla.exe"});
  targetIsOld(app_);
}

TEST_F(UpdateTest, ClosedDuringADownloadEndsAtOnceAndKeepsThePartialFile) {
  // The release is large and sent slowly, so the download is still running when the close arrives.
  const std::size_t size = 4'000'000;
  auto session = run(customRelease(server_, server_.httpUrl("/bytes/" + std::to_string(size) + "?trickle=60"),
                                   server_.httpUrl("/bytes/64")));
  ASSERT_EQ(session->failure(), "");
  const std::string staged = app_ / "updates_temp/Quorla.exe";
  // Waiting for the first staged bytes proves the download had begun before the close.
  ASSERT_TRUE(pollUntil(20, [&] { return fileSize(staged) > 0; }));

  session->requestClose();
  EXPECT_EQ(session->exitStatus(5), 0);
  EXPECT_GT(fileSize(staged), 0u);
  // A size below the full one shows the close ended the download early, and the partial file was
  // kept.
  EXPECT_LT(fileSize(staged), size);
  targetIsOld(app_);
}

}  // namespace
