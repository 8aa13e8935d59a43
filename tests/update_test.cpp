// Whole updates through the real binary: a real window in a private X server,
// the local release server, a real application folder and a real started
// program. The 2 s and 1 s pauses are the program's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/files.h"
#include "support/release_server.h"
#include "support/updater_session.h"

namespace {

using namespace testing_support;

const std::string kOldProgram = "#!/bin/sh\necho the old Quorla\n";

std::string newProgram() { return readFile(QUORLA_FAKE_APP); }

std::size_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// The release the server publishes: the stand-in program and a digest file.
void publish(const ReleaseServer& server, const std::string& program, const std::string& digestFile) {
  writeFile(server.releaseDir() + "/Quorla.exe", program, 0755);
  writeFile(server.releaseDir() + "/Quorla.exe.sha256", digestFile);
}

// A release JSON of our own, answered at `apiBase` of the result.
std::string customRelease(const ReleaseServer& server, const std::string& executableUrl,
                          const std::string& digestUrl) {
  writeFile(server.jsonDir() + "/release.json",
            R"({"tag_name":"v2","assets":[{"name":"Quorla.exe","browser_download_url":")" +
                executableUrl + R"("},{"name":"Quorla.exe.sha256","browser_download_url":")" + digestUrl +
                R"("}]})");
  return server.httpUrl("/json/release?rest=");
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.startError(), "");
    writeFile(app_ / "Quorla.exe", kOldProgram, 0755);
  }

  std::unique_ptr<UpdaterSession> run(const std::string& apiBase,
                                      std::map<std::string, std::string> environment = {}) {
    auto session = std::make_unique<UpdaterSession>(
        UpdaterSessionOptions{app_.path(), apiBase, 96, std::move(environment)});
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

void PrintTo(const ProtocolCase& c, std::ostream* out) { *out << c.listener; }

class SuccessfulUpdate : public UpdateTest, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(SuccessfulUpdate, InstallsStartsAndEndsWithZero) {
  const ProtocolCase& c = GetParam();
  const std::string program = newProgram();
  publish(server_, program, sha256Hex(program) + "\n");

  auto session = run(server_.url(c.listener), {{"SSL_CERT_FILE", server_.certificates().caFile}});
  ASSERT_EQ(session->failure(), "");
  EXPECT_EQ(session->exitStatus(30), 0) << session->output();

  EXPECT_TRUE(readFile(app_ / "Quorla.exe") == program);
  EXPECT_FALSE(exists(app_ / "updates_temp"));
  EXPECT_FALSE(exists(app_ / "Quorla.exe.new"));

  // The new program was started as itself, in the folder, on null streams.
  ASSERT_TRUE(pollUntil(5, [&] { return exists(app_ / "started.txt"); }));
  const std::string started = readFile(app_ / "started.txt");
  EXPECT_NE(started.find("argc=1\nargv[0]=./Quorla.exe\n"), std::string::npos) << started;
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
  const std::string agentSuffix = std::string(c.protocol) == "HTTP/2" ? "/2.0" : "/1.1";
  for (const LoggedRequest& request : requests) {
    EXPECT_EQ(request.protocol, c.protocol);
    EXPECT_EQ(request.header("User-Agent").value_or(""), "Quorla-Updater" + agentSuffix);
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, SuccessfulUpdate,
                         ::testing::Values(ProtocolCase{"http", "HTTP/1.1"}, ProtocolCase{"https_h1", "HTTP/1.1"},
                                           ProtocolCase{"https", "HTTP/2"}),
                         [](const auto& info) { return std::string(info.param.listener); });

// ---- A failure in each stage ------------------------------------------------------

struct FailureCase {
  const char* name;
  // Prepares the release and the folder; returns the API base address.
  std::function<std::string(const ReleaseServer&, const TempDir&)> prepare;
  // Checks the folder once the dialog has been dismissed.
  std::function<void(const TempDir&)> check;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

void targetIsOld(const TempDir& app) { EXPECT_EQ(readFile(app / "Quorla.exe"), kOldProgram); }

const FailureCase kFailures[] = {
    {"LookupAnsweredWithHtml",
     [](const ReleaseServer& s, const TempDir&) { return s.httpUrl("/notfound/html?rest="); },
     [](const TempDir& app) {
       targetIsOld(app);
       EXPECT_FALSE(exists(app / "updates_temp"));
     }},
    {"ReleaseWithoutDigest",
     [](const ReleaseServer& s, const TempDir&) {
       writeFile(s.releaseDir() + "/Quorla.exe", newProgram(), 0755);
       return s.httpUrl();
     },
     [](const TempDir& app) {
       targetIsOld(app);
       EXPECT_FALSE(exists(app / "updates_temp"));
     }},
    {"ExecutableCutShort",
     [](const ReleaseServer& s, const TempDir&) {
       return customRelease(s, s.httpUrl("/bytes/100000?cut=5000"), s.httpUrl("/bytes/64"));
     },
     [](const TempDir& app) {
       targetIsOld(app);
       EXPECT_EQ(fileSize(app / "updates_temp/Quorla.exe"), 5000u);
     }},
    {"DigestUnreachable",
     [](const ReleaseServer& s, const TempDir&) {
       return customRelease(s, s.httpUrl("/bytes/1000"), "http://127.0.0.1:1/Quorla.exe.sha256");
     },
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
     [](const TempDir& app) {
       targetIsOld(app);
       EXPECT_TRUE(readFile(app / "updates_temp/Quorla.exe") == newProgram());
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
     [](const TempDir& app) {
       EXPECT_EQ(readFile(app / "Quorla.exe/keep.txt"), "kept");
       EXPECT_TRUE(exists(app / "updates_temp/Quorla.exe"));
       EXPECT_FALSE(exists(app / "Quorla.exe.new"));
     }},
};

class FailedUpdate : public UpdateTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedUpdate, EndsInTheDialogAndExitsWithOne) {
  const FailureCase& c = GetParam();
  auto session = run(c.prepare(server_, app_));
  ASSERT_EQ(session->failure(), "");
  ASSERT_GT(session->waitForDialog().width, 0) << "no dialog; updater output:\n" << session->output();
  session->dismissDialogWithKeys();
  EXPECT_EQ(session->exitStatus(), 1) << session->output();
  c.check(app_);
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
  session->requestClose();
  EXPECT_EQ(session->exitStatus(), 0);

  EXPECT_TRUE(server_.requests().empty());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(app_.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Quorla.exe"});
  targetIsOld(app_);
}

TEST_F(UpdateTest, ClosedDuringADownloadEndsAtOnceAndKeepsThePartialFile) {
  const std::size_t size = 4'000'000;
  auto session = run(customRelease(server_, server_.httpUrl("/bytes/" + std::to_string(size) + "?trickle=60"),
                                   server_.httpUrl("/bytes/64")));
  ASSERT_EQ(session->failure(), "");
  const std::string staged = app_ / "updates_temp/Quorla.exe";
  ASSERT_TRUE(pollUntil(20, [&] { return fileSize(staged) > 0; }));

  session->requestClose();
  EXPECT_EQ(session->exitStatus(5), 0);
  EXPECT_GT(fileSize(staged), 0u);
  EXPECT_LT(fileSize(staged), size);
  targetIsOld(app_);
}

}  // namespace
