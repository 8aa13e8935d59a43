// Whole updates through the real binary: a real window in a private X server,
// the local release server, a real application folder and a real started
// program. The 2 s and 1 s pauses are the program's own. A failed update is
// also run in this process, where the dialog's message can be read.
//
// The same cases drive the Windows program under Wine (updater_target.h);
// where the two rightly differ, a case has a column per platform.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/files.h"
#include "support/program_test.h"
#include "support/release_server.h"
#include "support/run_in_process.h"
#include "support/stand_in.h"
#include "support/updater_session.h"
#include "support/updater_target.h"

namespace {

using namespace testing_support;

std::string newProgram() { return readFile(standInProgram()); }

using UpdateTest = ProgramTest;

// ---- A successful update ----------------------------------------------------------

struct ProtocolCase {
  const char* listener;
  // What the server saw: h2 wherever the server offers it by ALPN, on
  // Schannel as on OpenSSL.
  PerPlatform<const char*> protocol;
};

void PrintTo(const ProtocolCase& c, std::ostream* out) { *out << c.listener; }

class SuccessfulUpdate : public UpdateTest, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(SuccessfulUpdate, InstallsStartsAndEndsWithZero) {
  const ProtocolCase& c = GetParam();
  const std::string program = newProgram();
  publish(server_, program);

  // The Windows client is given the server by name: Schannel under Wine does
  // not match an address against the certificate's IP names.
  const PerPlatform<const char*> host{"127.0.0.1", "localhost"};
  auto session = run(server_.url(c.listener, "", forTarget(host)), trustingTheTestAuthority());
  ASSERT_EQ(session->failure(), "");
  EXPECT_EQ(session->exitStatus(30), 0) << session->output();

  EXPECT_TRUE(readFile(app_ / "Quorla.exe") == program);
  EXPECT_FALSE(exists(app_ / "updates_temp"));
  EXPECT_FALSE(exists(app_ / "Quorla.exe.new"));

  // The new program was started as itself, in the folder, on null streams.
  const StartRecord started = waitForStartRecord(app_.path());
  ASSERT_TRUE(started.written);
  EXPECT_EQ(started.commandLine, "./Quorla.exe");
  EXPECT_EQ(started.argumentCount, "1");
  EXPECT_TRUE(sameTargetPath(started.folder, app_.path())) << started.folder;
  EXPECT_EQ(started.streams, (std::vector<std::string>{"null r", "null w", "null w"}));
  EXPECT_FALSE(started.otherHandles);

  // One lookup and two downloads, over the protocol the server offered.
  const std::vector<LoggedRequest> requests = server_.requests(c.listener);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, kReleasePath);
  EXPECT_EQ(requests[1].path, "/download/Quorla.exe");
  EXPECT_EQ(requests[2].path, "/download/Quorla.exe.sha256");
  const std::string agentSuffix = std::string(forTarget(c.protocol)) == "HTTP/2" ? "/2.0" : "/1.1";
  for (const LoggedRequest& request : requests) {
    EXPECT_EQ(request.protocol, forTarget(c.protocol));
    EXPECT_EQ(request.header("User-Agent").value_or(""), "Quorla-Updater" + agentSuffix);
    EXPECT_EQ(request.header("Accept-Encoding").value_or(""), "gzip");
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, SuccessfulUpdate,
                         ::testing::Values(ProtocolCase{"http", {"HTTP/1.1", "HTTP/1.1"}},
                                           ProtocolCase{"https_h1", {"HTTP/1.1", "HTTP/1.1"}},
                                           ProtocolCase{"https", {"HTTP/2", "HTTP/2"}},
                                           ProtocolCase{"https_h2", {"HTTP/2", "HTTP/2"}}),
                         [](const auto& info) { return std::string(info.param.listener); });

// A name with a lone surrogate escape is valid JSON: it reads as U+FFFD, names
// no asset of ours, and the run goes on.
TEST_F(UpdateTest, DecoysWithLoneSurrogatesInTheirNamesAreSkipped) {
  const std::string program = newProgram();
  publish(server_, program);
  std::string json = releaseJson({server_.httpUrl("/download/Quorla.exe"), server_.httpUrl("/download/Quorla.exe.sha256")});
  json.insert(json.find('[') + 1,
              R"({"name":"Quorla\ud800.exe","browser_download_url":"http://127.0.0.1:1/decoy"},)"
              R"({"name":"Quorla.exe.sha256\udc00","browser_download_url":"http://127.0.0.1:1/decoy"},)");
  writeFile(server_.jsonDir() + "/release.json", json);
  auto session = run(server_.httpUrl("/json/release?rest="));
  ASSERT_EQ(session->failure(), "");
  EXPECT_EQ(session->exitStatus(30), 0) << session->output();
  EXPECT_TRUE(readFile(app_ / "Quorla.exe") == program);
}

// ---- A failure in each stage ------------------------------------------------------

struct FailureCase {
  const char* name;
  // Prepares the release and the folder; returns the API base address.
  std::function<std::string(const ReleaseServer&, const TempDir&)> prepare;
  // The status line of the stage that fails, and its message as a regular
  // expression in which PORT stands for the release server's HTTP port.
  const char* status;
  std::function<std::string()> message;
  // Checks the folder once the dialog has been dismissed.
  std::function<void(const TempDir&)> check;
  // Over HTTPS, trusting the test authority; no request may reach the server.
  bool refusedServer = false;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

void targetIsOld(const TempDir& app) {
  EXPECT_TRUE(readFile(app / "Quorla.exe") == kOldProgram) << "Quorla.exe is not the old program";
}

std::function<std::string()> says(std::string text) {
  return [text] { return text; };
}

// A server that the TLS check refuses, with its certificate's fault.
FailureCase refusedServer(const char* name, const char* listener, const char* cause) {
  return {name,
          [listener](const ReleaseServer& s, const TempDir&) { return s.url(listener, "", "localhost"); },
          "Checking the release on GitHub...",
          [cause] {
            return R"(Failed to retrieve data: Get "https://localhost:\d+/repos/dorvak/quorla/releases/latest": )" +
                   std::string(cause);
          },
          [](const TempDir& app) {
            targetIsOld(app);
            EXPECT_FALSE(exists(app / "updates_temp"));
          },
          true};
}

const FailureCase kFailures[] = {
    {"LookupAnsweredWithHtml",
     [](const ReleaseServer& s, const TempDir&) { return s.httpUrl("/notfound/html?rest="); },
     "Checking the release on GitHub...",
     says("Failed to retrieve data: invalid character '<' looking for beginning of value"),
     [](const TempDir& app) {
       targetIsOld(app);
       EXPECT_FALSE(exists(app / "updates_temp"));
     }},
    {"ReleaseWithoutDigest",
     [](const ReleaseServer& s, const TempDir&) {
       publishFile(s, ReleaseFileUse::Program, newProgram());
       return s.httpUrl();
     },
     "Checking the release on GitHub...", says("Files not found in GitHub Release"),
     [](const TempDir& app) {
       targetIsOld(app);
       EXPECT_FALSE(exists(app / "updates_temp"));
     }},
    {"ExecutableCutShort",
     [](const ReleaseServer& s, const TempDir&) {
       return publishAddresses(s, {s.httpUrl("/bytes/100000?cut=5000"), s.httpUrl("/bytes/64")});
     },
     "Downloading update...", says("unexpected EOF"),
     [](const TempDir& app) {
       targetIsOld(app);
       EXPECT_EQ(fileSize(app / "updates_temp/Quorla.exe"), 5000u);
     }},
    {"DigestUnreachable",
     [](const ReleaseServer& s, const TempDir&) {
       return publishAddresses(s, {s.httpUrl("/bytes/1000"), "http://127.0.0.1:1/Quorla.exe.sha256"});
     },
     "Loading verification hash...",
     says(R"(Get "http://127\.0\.0\.1:1/Quorla\.exe\.sha256": connection refused)"),
     [](const TempDir& app) {
       targetIsOld(app);
       EXPECT_EQ(fileSize(app / "updates_temp/Quorla.exe"), 1000u);
       EXPECT_TRUE(exists(app / "updates_temp/Quorla.exe.sha256"));
       EXPECT_EQ(fileSize(app / "updates_temp/Quorla.exe.sha256"), 0u);
     }},
    {"WrongDigest",
     [](const ReleaseServer& s, const TempDir&) {
       publish(s, newProgram(), std::string(64, '0') + "\n");
       return s.httpUrl();
     },
     "Checking integrity...",
     [] {
       return "хеш не совпал\\. Ожидали: " + std::string(64, '0') + ", получили: " + sha256Hex(newProgram());
     },
     [](const TempDir& app) {
       targetIsOld(app);
       EXPECT_TRUE(readFile(app / "updates_temp/Quorla.exe") == newProgram());
       EXPECT_EQ(readFile(app / "updates_temp/Quorla.exe.sha256"), std::string(64, '0') + "\n");
     }},
    {"TargetCannotBeReplaced",
     [](const ReleaseServer& s, const TempDir& app) {
       const std::string program = newProgram();
       publish(s, program, sha256Hex(program));
       std::filesystem::remove(app / "Quorla.exe");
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
    refusedServer("CertificateForAnotherHost", "wronghost", "certificate is not valid for this host"),
    refusedServer("CertificateSignedByItself", "selfsigned", "certificate signed by unknown authority"),
    refusedServer("CertificateExpired", "expired", "certificate has expired"),
};

class FailedUpdate : public UpdateTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedUpdate, EndsInTheDialogAndExitsWithOne) {
  const FailureCase& c = GetParam();

  const auto environment = c.refusedServer ? trustingTheTestAuthority() : std::map<std::string, std::string>{};

  // The run in this process, in a folder of its own prepared alike: the
  // message the dialog shows, and the status line left behind it. It is the
  // Linux program's own run, so the Windows pass leaves it out.
  if (!targetIsWindows()) {
    TempDir twin;
    writeFile(twin / "Quorla.exe", kOldProgram, 0755);
    const StagesOutcome outcome = runStagesIn(twin.path(), c.prepare(server_, twin), environment);
    ASSERT_TRUE(outcome.error) << "the run went through";
    const std::string message = maskPort(outcome.error->text, server_.port("http"));
    EXPECT_TRUE(std::regex_match(message, std::regex(c.message()))) << message;
    EXPECT_EQ(outcome.statusLine, c.status);
    c.check(twin);
  }

  // The real updater: the dialog, and status 1 once it is dismissed.
  server_.clearLog();
  auto session = run(c.prepare(server_, app_), environment);
  ASSERT_EQ(session->failure(), "");
  ASSERT_GT(session->waitForDialog().width, 0) << "no dialog; updater output:\n" << session->output();
  session->dismissDialogWithKeys();
  EXPECT_EQ(session->exitStatus(), 1) << session->output();
  c.check(app_);
  EXPECT_FALSE(exists(app_ / "started.txt"));
  if (c.refusedServer) EXPECT_TRUE(server_.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Stages, FailedUpdate, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Closing the window ----------------------------------------------------------------

TEST_F(UpdateTest, ClosedDuringThePauseSendsNothingAndWritesNothing) {
  const std::string program = newProgram();
  publish(server_, program, sha256Hex(program));
  auto session = run(server_.httpUrl());
  ASSERT_EQ(session->failure(), "");
  session->requestClose();
  EXPECT_EQ(session->exitStatus(), 0);

  EXPECT_TRUE(server_.requests().empty());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(app_.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Quorla.exe"});
  targetIsOld(app_);
}

// The moment the window shows, its first frame may still be drawn (under
// Wine and load, seconds), and the thread reads no message meanwhile: the
// close it finds after that frame must end the run before the worker starts.
// In each way the program's users close it; for the Windows program also
// SC_CLOSE and WM_CLOSE posted to its window, as Windows delivers a click on
// the close box and a program that ends another's window.
TEST_F(UpdateTest, ClosedAsSoonAsItShowsInEachWayEndsBeforeAnyRequest) {
  const std::string program = newProgram();
  publish(server_, program, sha256Hex(program));
  for (const CloseKind kind : closeKindsHere()) {
    SCOPED_TRACE(nameOf(kind));
    UpdaterSessionOptions options{app_.path(), server_.httpUrl()};
    options.armedClose = kind;
    auto session = run(options);
    ASSERT_EQ(session->failure(), "");
    session->requestClose(kind);
    EXPECT_EQ(session->exitStatus(), 0);
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(exists(app_ / "updates_temp"));
    targetIsOld(app_);
  }
}

TEST_F(UpdateTest, ClosedDuringADownloadInEachWayEndsAtOnceAndKeepsThePartialFile) {
  const std::size_t size = 4'000'000;
  const std::string release = publishAddresses(
      server_, {server_.httpUrl("/bytes/" + std::to_string(size) + "?trickle=60"), server_.httpUrl("/bytes/64")});
  for (const CloseKind kind : closeKindsHere()) {
    SCOPED_TRACE(nameOf(kind));
    TempDir app;
    writeFile(app / "Quorla.exe", kOldProgram, 0755);
    UpdaterSessionOptions options{app.path(), release};
    options.armedClose = kind;
    auto session = run(options);
    ASSERT_EQ(session->failure(), "");
    const std::string staged = app / "updates_temp/Quorla.exe";
    ASSERT_TRUE(pollUntil(20, [&] { return fileSize(staged) > 0; }));

    session->requestClose(kind);
    EXPECT_EQ(session->exitStatus(5), 0);
    EXPECT_GT(fileSize(staged), 0u);
    EXPECT_LT(fileSize(staged), size);
    targetIsOld(app);
  }
}

TEST_F(UpdateTest, ClosedWithTheDialogUpEndsWithZero) {
  publish(server_, newProgram(), std::string(64, '0') + "\n");
  auto session = run(server_.httpUrl());
  ASSERT_EQ(session->failure(), "");
  ASSERT_GT(session->waitForDialog().width, 0) << "no dialog; updater output:\n" << session->output();
  // Closing the window is no dismissal of the dialog.
  session->requestClose();
  EXPECT_EQ(session->exitStatus(), 0);
  targetIsOld(app_);
}

TEST_F(UpdateTest, ClosedWhileTheLookupHangsEndsAtOnceAndWritesNothing) {
  const std::string program = newProgram();
  publish(server_, program, sha256Hex(program));
  // The lookup lands on a path that is never answered.
  auto session = run(server_.httpUrl("/stall?"));
  ASSERT_EQ(session->failure(), "");
  ASSERT_TRUE(pollUntil(targetIsWindows() ? 120 : 20, [&] { return !server_.requests().empty(); }));
  EXPECT_EQ(server_.requests().front().path, "/stall");
  ASSERT_TRUE(session->process().running());
  session->requestClose();
  EXPECT_EQ(session->exitStatus(5), 0);
  targetIsOld(app_);
  EXPECT_FALSE(exists(app_ / "updates_temp"));
}

// SSL_CERT_FILE is honoured on Linux, where the updater trusts what OpenSSL
// is told to; on Windows the certificate store alone decides (Wine's accepts
// the server, as a Windows that holds the company's root would).
TEST_F(UpdateTest, SslCertFileNamingAnotherAuthority) {
  const std::string program = newProgram();
  publish(server_, program);
  const PerPlatform<int> status{1, 0};
  auto session = run(server_.url("https", "", "localhost"),
                     {{"SSL_CERT_FILE", targetPath(server_.certificates().selfSignedCert)},
                      {"SSL_CERT_DIR", targetPath(server_.releaseDir())}});
  ASSERT_EQ(session->failure(), "");
  if (forTarget(status) == 1) {
    ASSERT_GT(session->waitForDialog().width, 0) << "no dialog; updater output:\n" << session->output();
    session->dismissDialogWithKeys();
    EXPECT_EQ(session->exitStatus(), 1) << session->output();
    targetIsOld(app_);
    EXPECT_TRUE(server_.requests().empty());
  } else {
    EXPECT_EQ(session->exitStatus(30), 0) << session->output();
    EXPECT_TRUE(readFile(app_ / "Quorla.exe") == program);
    EXPECT_EQ(server_.requests().size(), 3u);
  }
}

}  // namespace
