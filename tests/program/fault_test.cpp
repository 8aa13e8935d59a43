// Faults from outside, mostly through the real updater binary in a private X
// server: servers that misbehave on the wire, hostile release metadata, a full
// disk at each write, and kill -9 in the middle of the installation. Every run
// must end in the error dialog (Tab + Space gives status 1) or as stated,
// never in a crash or a hang, and "./Quorla.exe" must stay whole.
//
// The message a dialog shows cannot be read off the screen, so each case also
// calls the updater's run in this process against the same server and checks
// the text it gives.
//
// TLS failures (self-signed, wrong host, expired, TLS 1.1 only) are covered by
// http_test.cpp (HttpClientTest.ServersThatTlsDoesNotTrustAreRefused).
//
// QUORLA_KILL_TRIALS sets the number of kill -9 trials (default 20);
// scripts/fuzz.sh --soak runs many more.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gui/gui.h"
#include "http/http.h"
#include "support/files.h"
#include "support/process.h"
#include "support/release_server.h"
#include "support/run_in_process.h"
#include "support/updater_session.h"
#include "support/updater_target.h"
#include "support/xserver.h"
#include "updater/release_client.h"
#include "updater/status_view.h"

namespace {

using testing_support::exists;
using testing_support::fileSize;
using testing_support::maskPort;
using testing_support::patternBytes;
using testing_support::pollUntil;
using testing_support::Process;
using testing_support::ProcessOptions;
using testing_support::readFile;
using testing_support::ReleaseServer;
using testing_support::runStagesIn;
using testing_support::sha256Hex;
using testing_support::StagesOutcome;
using testing_support::TempDir;
using testing_support::TestDisplay;
using testing_support::UpdaterSession;
using testing_support::UpdaterSessionOptions;
using testing_support::writeFile;

constexpr const char* kReleasePath = "/repos/dorvak/quorla/releases/latest";
constexpr double kDialogTimeout = 30;  // the 2 s pause, then a stage that may read a lot
constexpr double kExitTimeout = 15;

// ---- A server that says exactly what it is told --------------------------------------------

struct ServerRequest {
  std::string target;  // as sent
  std::string path;    // without the query
  std::string head;    // the whole request head
};

class ScriptedServer;
// Answers one request on the connection `fd`; the connection is closed after.
using Handler = std::function<void(int fd, const ServerRequest&, ScriptedServer&)>;

// Plain HTTP/1.1 on 127.0.0.1: each connection carries one request, answered
// by the handler of its path (404 for others) and then closed.
//
// A server of its own beside the release server (support/release_server.h),
// which serves every well-formed fault (/reset, /stall, cut bodies) to the
// other suites: the faults here are in the bytes themselves (a reset in the
// middle of a head, status lines and chunk sizes that are not HTTP, a body
// that goes on past its length or never ends), so a handler writes them raw.
class ScriptedServer {
 public:
  ScriptedServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener_, 64) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~ScriptedServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int fd : open_) shutdown(fd, SHUT_RDWR);
      connections.swap(connections_);
    }
    for (std::thread& t : connections) t.join();
    close(listener_);
  }

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

  void route(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(handler);
  }

  // The paths requested so far, in order.
  std::vector<std::string> requested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requested_;
  }
  std::vector<ServerRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  bool stopping() const { return stopping_; }

 private:
  void acceptLoop() {
    while (!stopping_) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      open_.insert(fd);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    ServerRequest request;
    if (readHead(fd, request)) {
      Handler handler;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requested_.push_back(request.path);
        requests_.push_back(request);
        auto found = routes_.find(request.path);
        if (found != routes_.end()) handler = found->second;
      }
      if (handler)
        handler(fd, request, *this);
      else
        notFound(fd);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_.erase(fd);
    }
    close(fd);
  }

  bool readHead(int fd, ServerRequest& request) {
    std::string head;
    char buffer[8192];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (stopping_ || poll(&p, 1, 10000) <= 0) return false;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    request.head = head.substr(0, head.find("\r\n\r\n"));
    const std::size_t first = request.head.find(' ');
    const std::size_t second = request.head.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return false;
    request.target = request.head.substr(first + 1, second - first - 1);
    request.path = request.target.substr(0, request.target.find('?'));
    return true;
  }

  static void notFound(int fd);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::vector<std::string> requested_;
  std::vector<ServerRequest> requests_;
  std::set<int> open_;
  std::vector<std::thread> connections_;
};

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Ends the answer cleanly: the client reads to the end, then the socket closes.
void finish(int fd) {
  shutdown(fd, SHUT_WR);
  char sink[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 2000) > 0 && recv(fd, sink, sizeof sink, 0) > 0) {
  }
}

// The close that follows sends a reset instead of a clean end.
void resetOnClose(int fd) {
  const linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// Holds the connection open, saying nothing more, until the client goes.
void stallUntilClientCloses(int fd, const ScriptedServer& server) {
  char sink[4096];
  while (!server.stopping()) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready < 0) return;
    if (ready > 0 && recv(fd, sink, sizeof sink, 0) <= 0) return;
  }
}

void ScriptedServer::notFound(int fd) {
  sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\nConnection: close\r\n\r\nnot found\n");
  finish(fd);
}

std::string head(const std::string& statusLine, const std::vector<std::string>& headers = {}) {
  std::string text = statusLine + "\r\n";
  for (const std::string& header : headers) text += header + "\r\n";
  return text + "\r\n";
}

// A complete answer with a Content-Length.
Handler answer(std::string body, std::vector<std::string> headers = {}) {
  return [body = std::move(body), headers = std::move(headers)](int fd, const ServerRequest&, ScriptedServer&) {
    std::vector<std::string> all = headers;
    all.push_back("Content-Length: " + std::to_string(body.size()));
    all.push_back("Connection: close");
    if (sendAll(fd, head("HTTP/1.1 200 OK", all)) && sendAll(fd, body)) finish(fd);
  };
}

// These bytes as they stand, then a clean close.
Handler raw(std::string bytes) {
  return [bytes = std::move(bytes)](int fd, const ServerRequest&, ScriptedServer&) {
    if (sendAll(fd, bytes)) finish(fd);
  };
}

// These bytes, then a connection reset.
Handler rawThenReset(std::string bytes) {
  return [bytes = std::move(bytes)](int fd, const ServerRequest&, ScriptedServer&) {
    sendAll(fd, bytes);
    resetOnClose(fd);
  };
}

// These bytes, then silence for as long as the client waits.
Handler rawThenStall(std::string bytes) {
  return [bytes = std::move(bytes)](int fd, const ServerRequest&, ScriptedServer& server) {
    if (sendAll(fd, bytes)) stallUntilClientCloses(fd, server);
  };
}

// A chunked body that never ends: the head (and `start`), then `chunk` again
// and again, a few per second so that the disk does not fill.
Handler endlessChunked(std::string start, std::string chunk) {
  return [start = std::move(start), chunk = std::move(chunk)](int fd, const ServerRequest&, ScriptedServer& server) {
    auto frame = [](const std::string& data) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", data.size());
      return size + data + "\r\n";
    };
    if (!sendAll(fd, head("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}))) return;
    if (!start.empty() && !sendAll(fd, frame(start))) return;
    while (!server.stopping() && sendAll(fd, frame(chunk)))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
}

// A release whose assets are Quorla.exe and Quorla.exe.sha256 at these addresses.
std::string releaseJson(const std::string& executableUrl, const std::string& digestUrl) {
  return R"({"tag_name":"v2.0.0","assets":[{"name":"Quorla.exe","browser_download_url":")" + executableUrl +
         R"("},{"name":"Quorla.exe.sha256","browser_download_url":")" + digestUrl + R"("}]})";
}

// ---- The real updater in a private X server ---------------------------------------------

// What a run leaves in the application folder: each file with its content's
// digest, folders with a trailing "/".
std::map<std::string, std::string> folderContents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  std::error_code ignored;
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
  for (const auto& [name, digest] : contents) text += "  " + name + (digest.empty() ? "" : " " + digest.substr(0, 12)) + "\n";
  return text;
}

// One X server for a test, and the real updater started on it as often as
// needed.
class SharedDisplay : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(display_.failure(), ""); }

  // Starts the updater in `folder` (or `command`, which ends in it) and waits
  // for its window.
  std::unique_ptr<UpdaterSession> start(const std::string& folder, const std::string& apiBase,
                                        std::vector<std::string> command = {}) {
    auto updater = std::make_unique<UpdaterSession>(
        display_, UpdaterSessionOptions{folder, apiBase, 96, {}, std::move(command)});
    EXPECT_EQ(updater->failure(), "");
    return updater;
  }

  TestDisplay display_;
};

// An application folder holding an old Quorla.exe.
struct AppFolder {
  TempDir dir;
  std::string oldProgram = "#!/bin/sh\necho old Quorla\n" + std::string(5000, '#') + "\n";
  AppFolder() { writeFile(dir / "Quorla.exe", oldProgram, 0755); }
  std::string target() const { return dir / "Quorla.exe"; }
};

// Only Quorla.exe (as `program`) and the staging folder with at most its two
// files: nothing else was written.
void expectOnlyTheRunsFiles(const AppFolder& app, const std::string& program, const std::string& label) {
  const auto contents = folderContents(app.dir.path());
  EXPECT_TRUE(readFile(app.target()) == program) << label << ": Quorla.exe is not the program expected";
  for (const auto& [name, digest] : contents) {
    const bool allowed = name == "Quorla.exe" || name == "updates_temp/" || name == "updates_temp/Quorla.exe" ||
                         name == "updates_temp/Quorla.exe.sha256";
    EXPECT_TRUE(allowed) << label << ": unexpected " << name << " in\n" << describe(contents);
  }
}

// ---- Decoding and addresses: faults the fuzz targets found ------------------------------------

// A download address is used whole or not at all: one with a NUL byte in it
// (from a \u0000 escape in the release) must not be cut short at the NUL and
// fetched from there.
TEST(AddressFaults, AnAddressWithANulByteIsRefusedNotCutShort) {
  ScriptedServer server;
  server.route("/exe", answer("the executable"));
  const std::string address = server.url("/exe") + std::string(1, '\0') + ".evil";

  http::GetResult got = http::defaultClient().get(address);
  EXPECT_FALSE(got.response) << "the address was fetched";
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->text.rfind("parse \"", 0), 0u) << got.error->text;
  EXPECT_TRUE(server.requested().empty()) << "requested " << server.requested().front();

  // The same through the release: nothing is downloaded.
  TempDir folder;
  gui::ProgressBar bar;
  const MaybeError failed = downloadWithProgress(folder / "Quorla.exe", address, progressOn(bar));
  ASSERT_TRUE(failed);
  EXPECT_FALSE(exists(folder / "Quorla.exe"));
  EXPECT_TRUE(server.requested().empty());
}

// Error texts show an address with its password replaced by "***", also in
// the forms with one or three slashes that curl takes as the usual two.
TEST(AddressFaults, ErrorTextsNeverShowAPassword) {
  const char* const addresses[] = {
      "http://user:secret@127.0.0.1:1/Quorla.exe",
      "http:/user:secret@127.0.0.1:1/Quorla.exe",
      "http:///user:secret@127.0.0.1:1/Quorla.exe",
      "HTTP://user:secret@127.0.0.1:1/?next=http://other:x@h/",
      "ftp://user:secret@127.0.0.1:1/Quorla.exe",
  };
  for (const char* address : addresses) {
    http::GetResult got = http::defaultClient().get(address);
    ASSERT_TRUE(got.error) << address;
    EXPECT_EQ(got.error->text.find("secret"), std::string::npos) << got.error->text;
    EXPECT_NE(got.error->text.find(":***@"), std::string::npos) << got.error->text;
  }
}

// ---- Runs that must end well whatever the server does ----------------------------------------

// How a run must end.
enum class End {
  Dialog,   // the error dialog; Tab + Space end the updater with 1
  Close,    // the run waits for ever; closing the window ends it with 0 at once
  Success,  // the update goes through and the updater ends with 0 by itself
};

struct FaultCase {
  const char* name;
  std::function<void(ScriptedServer&)> serve;  // the routes: the release, /exe, /digest, ...
  // Dialog: the message, as a regular expression in which PORT stands for the
  // server's port ("": checked by the stage's own tests, not here). Close: a file of the folder that must have content before
  // the window is closed (empty: none), once `waitFor` was requested.
  std::string expected;
  End end;
  const char* waitFor = kReleasePath;  // Close: the request that hangs
  const char* neverRequested = nullptr;
  std::string program = "";  // Success: the installed program; empty: goodProgram()
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

// The program the good release publishes.
std::string goodProgram() { return patternBytes(200'000); }

// A handler whose answer is made when the request comes, from the server's
// own addresses.
Handler answerWith(std::function<std::string(const ScriptedServer&)> body) {
  return [body = std::move(body)](int fd, const ServerRequest& request, ScriptedServer& server) {
    answer(body(server))(fd, request, server);
  };
}

// The good release: /exe holds goodProgram(), /digest its digest. Either
// answer may then be replaced.
void serveGoodRelease(ScriptedServer& server) {
  server.route(kReleasePath, answerWith([](const ScriptedServer& s) { return releaseJson(s.url("/exe"), s.url("/digest")); }));
  server.route("/exe", answer(goodProgram()));
  server.route("/digest", answer(sha256Hex(goodProgram()) + "\n"));
}

std::function<void(ScriptedServer&)> lookupAnswers(Handler handler) {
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

// The release JSON made by `json`, with /exe and /digest as in the good release.
std::function<void(ScriptedServer&)> releaseIs(std::function<std::string(const ScriptedServer&)> json) {
  return [json](ScriptedServer& server) {
    serveGoodRelease(server);
    server.route(kReleasePath, answerWith(json));
  };
}

bool wasRequested(const ScriptedServer& server, const std::string& path) {
  const auto paths = server.requested();
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

class FaultRuns : public SharedDisplay {
 protected:
  void run(const FaultCase& c) {
    SCOPED_TRACE(c.name);
    // The message is the Linux program's own run: the Windows pass leaves it out.
    if (c.end == End::Dialog && !c.expected.empty() && !testing_support::targetIsWindows()) {
      ScriptedServer server;
      c.serve(server);
      AppFolder app;
      const StagesOutcome outcome = runStagesIn(app.dir.path(), server.base());
      const std::string message = maskPort(outcome.error ? outcome.error->text : "no failure", server.port());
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
        ASSERT_GT(updater->waitForDialog(kDialogTimeout).width, 0)
            << "no dialog; status " << updater->exitStatus(0) << "\n" << updater->output();
        updater->dismissDialogWithKeys();
        EXPECT_EQ(updater->exitStatus(kExitTimeout), 1);
        expectOnlyTheRunsFiles(app, app.oldProgram, c.name);
        break;
      case End::Close:
        ASSERT_TRUE(pollUntil(kDialogTimeout, [&] { return wasRequested(server, c.waitFor); }))
            << "no request for " << c.waitFor;
        if (!c.expected.empty())
          ASSERT_TRUE(pollUntil(kDialogTimeout, [&] { return fileSize(app.dir / c.expected) > 0; }))
              << c.expected << " not written";
        ASSERT_TRUE(updater->process().running()) << "ended with " << updater->exitStatus(0) << "\n" << updater->output();
        updater->requestClose();
        EXPECT_EQ(updater->exitStatus(kExitTimeout), 0);
        expectOnlyTheRunsFiles(app, app.oldProgram, c.name);
        break;
      case End::Success:
        EXPECT_EQ(updater->exitStatus(kDialogTimeout + 30), 0) << updater->output();
        EXPECT_TRUE(readFile(app.target()) == (c.program.empty() ? goodProgram() : c.program)) << "not the new program";
        EXPECT_FALSE(exists(app.dir / "updates_temp"));
        break;
    }
    if (c.neverRequested) EXPECT_FALSE(wasRequested(server, c.neverRequested)) << c.neverRequested;
  }
};

const std::string kLookupUrl = R"(http://127\.0\.0\.1:PORT/repos/dorvak/quorla/releases/latest)";
const std::string kJsonHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
const std::string kEmptyRelease = "{\"assets\":[]}";

std::string withLength(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A request error at the lookup, with this cause.
std::string lookupRequestError(const std::string& cause) {
  return "Failed to retrieve data: Get \"" + kLookupUrl + "\": " + cause;
}

// ---- The connection fails or stalls ---------------------------------------------------------

TEST_F(FaultRuns, ResetsStallsAndBodiesThatNeverEnd) {
  const std::string resetCause = "connection reset by peer";
  const FaultCase cases[] = {
      {"LookupResetBeforeTheHead", lookupAnswers(rawThenReset("")), lookupRequestError(resetCause),
       End::Dialog},
      {"LookupResetInTheHead", lookupAnswers(rawThenReset("HTTP/1.1 200 OK\r\nContent-Ty")),
       lookupRequestError(resetCause), End::Dialog},
      {"LookupResetInTheBody",
       lookupAnswers(rawThenReset(kJsonHead + "Content-Length: 5000\r\n\r\n{\"assets\":[{\"name\":\"Quorla.exe\",")),
       "Failed to retrieve data: connection reset by peer", End::Dialog},
      {"LookupStalledBeforeTheHead", lookupAnswers(rawThenStall("")), "", End::Close},
      {"LookupStalledInTheBody", lookupAnswers(rawThenStall(kJsonHead + "Content-Length: 5000\r\n\r\n{\"assets\":[")),
       "", End::Close},
      {"LookupBodyNeverEnds",
       lookupAnswers(endlessChunked("{\"assets\":[", R"({"name":"notes.txt","browser_download_url":"http://127.0.0.1:1/"},)")),
       "", End::Close},
      {"DownloadResetInTheHead", executableAnswers(rawThenReset("HTTP/1.1 200 OK\r\nContent-Le")),
       R"(Get "http://127\.0\.0\.1:PORT/exe": connection reset by peer)", End::Dialog},
      {"DownloadResetInTheBody",
       executableAnswers(rawThenReset("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + patternBytes(100'000))),
       "connection reset by peer", End::Dialog},
      {"DownloadStalledInTheBody",
       executableAnswers(rawThenStall("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + patternBytes(100'000))),
       "updates_temp/Quorla.exe", End::Close, "/exe"},
      {"DownloadNeverEnds", executableAnswers(endlessChunked("", patternBytes(4096))), "updates_temp/Quorla.exe",
       End::Close, "/exe"},
  };
  for (const FaultCase& c : cases) run(c);
}

// A body that goes on past its Content-Length: the declared length is the
// body, whatever follows it never reaches the disk.
TEST_F(FaultRuns, BodiesLongerThanDeclaredEndAtTheirLength) {
  const std::string junk = patternBytes(3'000'000);
  const FaultCase cases[] = {
      {"Release",
       lookupAnswers([junk](int fd, const ServerRequest&, ScriptedServer& server) {
         const std::string json = releaseJson(server.url("/exe"), server.url("/digest"));
         if (sendAll(fd, kJsonHead + "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json + junk))
           finish(fd);
       }),
       "", End::Success},
      {"Executable",
       executableAnswers(raw("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\nConnection: close\r\n\r\n" + goodProgram() + junk)),
       "", End::Success},
      // Without "Connection: close" the connection is kept for the digest's
      // request, which then reads the excess as its answer (curl's own
      // behaviour, its command line tool does the same): the dialog.
      {"ExecutableOnAKeptConnection",
       executableAnswers(raw("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + goodProgram() + junk)),
       R"(Get "http://127\.0\.0\.1:PORT/digest": malformed HTTP response)", End::Dialog},
  };
  for (const FaultCase& c : cases) run(c);
}

// ---- Heads and framing that are not HTTP --------------------------------------------------

TEST_F(FaultRuns, MalformedHeadsAndFraming) {
  const std::string body = kEmptyRelease;
  const std::string nulHeader("HTTP/1.1 200 OK\r\nX-Note: a\0b\r\n", 30);
  struct Head {
    const char* name;
    std::string bytes;
    std::string message;
  };
  const Head heads[] = {
      {"EmptyReply", "", lookupRequestError("server closed the connection without a response")},
      {"StatusCodeNotANumber", "HTTP/1.1 abc OK\r\n" + withLength(body), lookupRequestError("malformed HTTP response")},
      {"StatusCodeOutOfRange", "HTTP/1.1 20000 OK\r\n" + withLength(body), lookupRequestError("malformed HTTP response")},
      {"UnknownVersion", "HTTP/9.9 200 OK\r\n" + withLength(body), lookupRequestError("malformed HTTP response")},
      {"NoStatusLine", "HTTX/1.1 200 OK\r\n" + withLength(body), lookupRequestError("malformed HTTP response")},
      {"HeaderWithoutColon", "HTTP/1.1 200 OK\r\nNoColonHere\r\n" + withLength(body), lookupRequestError("malformed HTTP response")},
      {"LengthNotANumber", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n" + body, lookupRequestError("malformed HTTP response")},
      {"NegativeLength", "HTTP/1.1 200 OK\r\nContent-Length: -13\r\n\r\n" + body, lookupRequestError("malformed HTTP response")},
      {"NulByteInAHeader", nulHeader + withLength(body), lookupRequestError("malformed HTTP response")},
      // curl gives up on a head this large as if memory had run out
      {"HugeHeader", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(400'000, 'a') + "\r\n" + withLength(body), lookupRequestError("out of memory")},
      {"BadChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + body + "\r\n0\r\n\r\n",
       "Failed to retrieve data: malformed chunked encoding"},
      {"GzipThatIsNotGzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n" + withLength(body), "Failed to retrieve data: gzip: invalid header"},
      {"GzipCutShort", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n" + withLength(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10)),
       "Failed to retrieve data: unexpected EOF"},
      {"GzipWithCorruptData", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n" +
       withLength(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "\xff\xff\xff\xff\xff\xff\xff\xff"),
       "Failed to retrieve data: gzip: corrupt data"},
      {"RedirectToAnAddressThatDoesNotParse", "HTTP/1.1 302 Found\r\nLocation: http://[::1\r\n" + withLength(""),
       lookupRequestError(R"(failed to parse Location header "http://\[::1": invalid IPv6 address)")},
  };
  for (const Head& head : heads) run({head.name, lookupAnswers(raw(head.bytes)), head.message, End::Dialog});
  // The executable's download goes through the same client: one of each kind.
  run({"DownloadWithBadChunkSize",
       executableAnswers(raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\nzz\r\n")),
       "malformed chunked encoding", End::Dialog});
  run({"DownloadGzipThatIsNotGzip", executableAnswers(raw("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n" + withLength(goodProgram()))),
       "gzip: invalid header", End::Dialog});
}

// ---- Release metadata that is hostile ----------------------------------------------------

// The good release's two assets, as JSON array elements.
std::string goodAssets(const ScriptedServer& server) {
  return R"({"name":"Quorla.exe","browser_download_url":")" + server.url("/exe") +
         R"("},{"name":"Quorla.exe.sha256","browser_download_url":")" + server.url("/digest") + R"("})";
}

std::string nested(const std::string& open, const std::string& inner, const std::string& close, int depth) {
  std::string text;
  text.reserve((open.size() + close.size()) * depth + inner.size());
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST_F(FaultRuns, HostileReleaseMetadata) {
  const FaultCase cases[] = {
      {"HugeMemberNameAndValue",
       releaseIs([](const ScriptedServer&) {
         return "{\"" + std::string(16 << 20, 'n') + "\":\"" + std::string(16 << 20, 'v') + "\",\"assets\":[]}";
       }),
       "Files not found in GitHub Release", End::Dialog},
      {"DeepNestingIsSkipped",
       releaseIs([](const ScriptedServer& s) {
         return "{\"x\":" + nested("[", "", "]", 100'000) + ",\"y\":" + nested("{\"a\":", "1", "}", 100'000) +
                ",\"assets\":[" + goodAssets(s) + "]}";
       }),
       "", End::Success},
      {"DeepNestingThatNeverCloses", releaseIs([](const ScriptedServer&) { return "{\"x\":" + std::string(100'000, '['); }),
       "Failed to retrieve data: unexpected EOF", End::Dialog},
      {"DeepNestingWhereAnAssetBelongs",
       releaseIs([](const ScriptedServer&) { return "{\"assets\":" + nested("[", "", "]", 100'000) + "}"; }),
       "Failed to retrieve data: json: cannot unmarshal array into field GitHubRelease\\.Assets of type Asset",
       End::Dialog},
      {"AMillionAssets",
       releaseIs([](const ScriptedServer& s) {
         std::string json = "{\"assets\":[";
         for (int i = 0; i < 1'000'000; ++i)
           json += R"({"name":"Quorla-)" + std::to_string(i) + R"(.zip","browser_download_url":"http://127.0.0.1:1/)" +
                   std::to_string(i) + "\"},";
         return json + goodAssets(s) + "]}";
       }),
       "", End::Success},
      // A byte-order mark is not JSON: the update must not go on as if it
      // were not there.
      {"ByteOrderMarkBeforeTheRelease",
       releaseIs([](const ScriptedServer& s) { return "\xEF\xBB\xBF{\"assets\":[" + goodAssets(s) + "]}"; }),
       "Failed to retrieve data: invalid character '\xc3\xaf' looking for beginning of value", End::Dialog},
      {"InvalidUtf8InAName",
       releaseIs([](const ScriptedServer&) { return "{\"assets\":[{\"name\":\"Quorla\xff.exe\"}]}"; }),
       "Failed to retrieve data: invalid character '\xc3\xbf' in string literal", End::Dialog},
      {"NulByteInAName",
       releaseIs([](const ScriptedServer&) { return std::string("{\"assets\":[{\"name\":\"Quorla\0.exe\"}]}", 35); }),
       R"(Failed to retrieve data: invalid character '\\x00' in string literal)", End::Dialog},
      {"EscapedNulInAName",
       releaseIs([](const ScriptedServer& s) {
         return R"({"assets":[{"name":"Quorla.exe\u0000","browser_download_url":")" + s.url("/exe") +
                R"("},{"name":"Quorla.exe.sha256","browser_download_url":")" + s.url("/digest") + R"("}]})";
       }),
       "Files not found in GitHub Release", End::Dialog, kReleasePath, "/exe"},
      {"NamesThatArePaths",
       releaseIs([](const ScriptedServer& s) {
         std::string assets;
         for (const char* name : {"../Quorla.exe", "/tmp/Quorla.exe", "updates_temp/../Quorla.exe", "./Quorla.exe",
                                  "Quorla.exe/", "..\\\\Quorla.exe", "../Quorla.exe.sha256"})
           assets += std::string(assets.empty() ? "" : ",") + R"({"name":")" + name + R"(","browser_download_url":")" +
                     s.url("/exe") + "\"}";
         return "{\"assets\":[" + assets + "]}";
       }),
       "Files not found in GitHub Release", End::Dialog, kReleasePath, "/exe"},
      // The mismatch message holds the whole digest file, however long (the
      // release published some other big file as its digest): the dialog
      // still comes up and its button still works.
      {"DigestFileOfEightMegabytes",
       [](ScriptedServer& server) {
         serveGoodRelease(server);
         std::string digest;
         while (digest.size() < 8'000'000) digest += "0123456789abcdef ";
         server.route("/digest", answer(digest));
       },
       "", End::Dialog},
  };
  for (const FaultCase& c : cases) run(c);
}

// Download addresses are used whole, with the two schemes that the client
// speaks, and a password in one never shows.
TEST_F(FaultRuns, HostileDownloadAddresses) {
  const FaultCase cases[] = {
      {"EscapedNulInTheAddress",
       releaseIs([](const ScriptedServer& s) { return releaseJson(s.url("/exe") + "\\u0000.evil", s.url("/digest")); }),
       R"(parse "http://127\.0\.0\.1:PORT/exe[\s\S]\.evil": malformed address)", End::Dialog, kReleasePath, "/exe"},
      {"FileScheme", releaseIs([](const ScriptedServer& s) { return releaseJson("file:///etc/passwd", s.url("/digest")); }),
       R"(Get "file:///etc/passwd": unsupported protocol scheme "file")", End::Dialog},
      {"FtpScheme",
       releaseIs([](const ScriptedServer& s) {
         return releaseJson("ftp://127.0.0.1:" + std::to_string(s.port()) + "/exe", s.url("/digest"));
       }),
       R"(Get "ftp://127\.0\.0\.1:PORT/exe": unsupported protocol scheme "ftp")", End::Dialog},
      {"NoScheme", releaseIs([](const ScriptedServer& s) { return releaseJson("download/Quorla.exe", s.url("/digest")); }),
       R"(Get "download/Quorla\.exe": unsupported protocol scheme "")", End::Dialog},
      {"DataScheme",
       releaseIs([](const ScriptedServer& s) { return releaseJson("data:application/octet-stream;base64,TVo=", s.url("/digest")); }),
       R"(parse "data:application/octet-stream;base64,TVo=": missing "//" after the scheme)", End::Dialog},
      {"DigestWithFileScheme",
       releaseIs([](const ScriptedServer& s) { return releaseJson(s.url("/exe"), "file:///etc/hostname"); }),
       R"(Get "file:///etc/hostname": unsupported protocol scheme "file")", End::Dialog},
      {"UserInfoInTheAddress",
       [](ScriptedServer& server) {
         serveGoodRelease(server);
         server.route(kReleasePath, answerWith([](const ScriptedServer& s) {
                        return releaseJson("http://quorla:secret@127.0.0.1:" + std::to_string(s.port()) + "/reset",
                                           s.url("/digest"));
                      }));
         server.route("/reset", rawThenReset(""));
       },
       R"(Get "http://quorla:\*\*\*@127\.0\.0\.1:PORT/reset": connection reset by peer)", End::Dialog},
  };
  for (const FaultCase& c : cases) run(c);
}

// ---- A full disk at each write ----------------------------------------------------------

// The updater in its folder, made a tmpfs of `bytes` in a mount namespace of
// its own (so nothing is left mounted whatever happens), holding `program` as
// its Quorla.exe.
std::vector<std::string> onASmallDisk(const std::string& folder, std::size_t bytes, const std::string& program) {
  return {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
          R"(mount -t tmpfs -o size="$1" quorla-full "$0" && cp "$2" "$0/Quorla.exe" && cd "$0" && exec "$3")",
          folder, std::to_string(bytes), program, testing_support::updaterBinary()};
}

TEST_F(FaultRuns, FullDiskAtEachWrite) {
  if (!testing_support::canMountTmpfs()) GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here";
  AppFolder app;  // its Quorla.exe is copied onto each small disk
  const std::size_t page = 4096;
  const std::size_t program = (goodProgram().size() + page - 1) / page * page;
  const std::size_t old = (app.oldProgram.size() + page - 1) / page * page;
  struct Case {
    const char* name;
    std::size_t diskSize;
    std::string digestFile;
    bool digestStaged;  // the staging folder holds a digest file
    bool complete;      // ... and both its files are whole: the installation failed
  };
  const std::string digest = sha256Hex(goodProgram());
  const Case cases[] = {
      // The staged executable does not fit.
      {"ExecutableDownload", old + 16 * page, digest, false, false},
      // It does, but the digest file does not: white space after the digits is
      // trimmed, so this is a good digest file of 300 KB.
      {"DigestDownload", old + program + 16 * page, digest + std::string(300'000, ' '), true, false},
      // Both do, but the new program cannot be written beside the old one.
      {"Installation", old + program + page + 16 * page, digest + "\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    serveGoodRelease(server);
    server.route("/digest", answer(c.digestFile));
    TempDir folder;
    auto updater = start(folder.path(), server.base(), onASmallDisk(folder.path(), c.diskSize, app.target()));
    ASSERT_EQ(updater->failure(), "");
    ASSERT_GT(updater->waitForDialog(kDialogTimeout).width, 0)
        << "no dialog; status " << updater->exitStatus(0) << "\n" << updater->output();

    // The small disk is seen through the updater's own root while it runs.
    const std::string disk = "/proc/" + std::to_string(updater->process().pid()) + "/root" + folder.path();
    EXPECT_TRUE(readFile(disk + "/Quorla.exe") == app.oldProgram) << "Quorla.exe is not the old program";
    std::vector<std::string> entries, stagedFiles;
    for (const auto& entry : std::filesystem::directory_iterator(disk)) entries.push_back(entry.path().filename());
    for (const auto& entry : std::filesystem::directory_iterator(disk + "/updates_temp"))
      stagedFiles.push_back(entry.path().filename());
    std::sort(entries.begin(), entries.end());
    std::sort(stagedFiles.begin(), stagedFiles.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"Quorla.exe", "updates_temp"}));
    // Where the disk ran full: the file cut short, or none.
    const std::uint64_t executable = fileSize(disk + "/updates_temp/Quorla.exe");
    const std::uint64_t digestFile = fileSize(disk + "/updates_temp/Quorla.exe.sha256");
    if (c.digestStaged) {
      EXPECT_EQ(stagedFiles, (std::vector<std::string>{"Quorla.exe", "Quorla.exe.sha256"}));
      EXPECT_EQ(executable, goodProgram().size());
      EXPECT_EQ(digestFile == c.digestFile.size(), c.complete) << digestFile << " bytes of the digest file";
    } else {
      EXPECT_EQ(stagedFiles, std::vector<std::string>{"Quorla.exe"});
      EXPECT_LT(executable, goodProgram().size());
    }
    updater->dismissDialogWithKeys();
    EXPECT_EQ(updater->exitStatus(kExitTimeout), 1);
  }
}

// ---- kill -9 during the installation -------------------------------------------------------

// Where a trial's kill landed, from what was on disk just before it.
enum class KillPoint { BeforeTheNewFile, WhileWritingIt, AfterTheSwap, AfterTheExit };

class KillDuringInstallation : public SharedDisplay {
 protected:
  void SetUp() override {
    SharedDisplay::SetUp();
    ASSERT_EQ(server_.startError(), "");
    writeFile(server_.releaseDir() + "/Quorla.exe", newProgram_, 0755);
    writeFile(server_.releaseDir() + "/Quorla.exe.sha256", sha256Hex(newProgram_) + "\n");
  }

  // Waits until the staged digest file is whole (the integrity check begins)
  // or, with `onNewFile`, until the new program's file beside the target
  // appears; false when the run ended or did not get there.
  bool waitForTheStart(Process& updater, const std::string& folder, bool onNewFile) {
    const std::string digest = folder + "/updates_temp/Quorla.exe.sha256";
    const std::string fresh = folder + "/Quorla.exe.new";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && updater.running()) {
      if (onNewFile ? exists(fresh) : fileSize(digest) == 65) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }

  const std::string newProgram_ = patternBytes(24 << 20);
  const std::string oldProgram_ = "#!/bin/sh\necho old Quorla\n" + std::string(1 << 20, 'o');
  ReleaseServer server_;
};

TEST_F(KillDuringInstallation, QuorlaExeIsAlwaysTheOldOrTheNewProgram) {
  const char* setting = std::getenv("QUORLA_KILL_TRIALS");
  const int trials = setting && std::atoi(setting) > 0 ? std::atoi(setting) : 20;
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::cout << "kill trials: " << trials << ", seed " << seed << std::endl;

  // One run left alone: how long the check and the installation take here,
  // from each starting point to the new program in place.
  double fromDigest = 0, fromNewFile = 0;
  {
    TempDir folder;
    writeFile(folder / "Quorla.exe", oldProgram_, 0755);
    auto session = start(folder.path(), server_.httpUrl());
    ASSERT_EQ(session->failure(), "");
    Process& updater = session->process();
    ASSERT_TRUE(waitForTheStart(updater, folder.path(), false)) << session->output();
    const auto digestWhole = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitForTheStart(updater, folder.path(), true)) << session->output();
    const auto newFile = std::chrono::steady_clock::now();
    ASSERT_TRUE(pollUntil(60, [&] { return !exists(folder / "Quorla.exe.new"); }));
    const auto swapped = std::chrono::steady_clock::now();
    EXPECT_EQ(updater.wait(kExitTimeout), 0);
    EXPECT_TRUE(readFile(folder / "Quorla.exe") == newProgram_);
    fromDigest = std::chrono::duration<double>(swapped - digestWhole).count();
    fromNewFile = std::chrono::duration<double>(swapped - newFile).count();
    std::cout << "undisturbed: " << fromDigest << " s from the whole digest file, " << fromNewFile
              << " s from the new file to the swap" << std::endl;
  }

  std::map<KillPoint, int> landed;
  std::map<std::string, int> outcome;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TempDir folder;
    writeFile(folder / "Quorla.exe", oldProgram_, 0755);
    auto session = start(folder.path(), server_.httpUrl());
    ASSERT_EQ(session->failure(), "");
    Process& updater = session->process();
    // Half the trials count from the start of the check, half from the
    // first byte of the new file; each kills at a random moment of the span
    // that the undisturbed run took from there.
    const bool onNewFile = trial % 2 == 1;
    const double span = onNewFile ? fromNewFile : fromDigest;
    const auto delay = std::chrono::duration<double>(std::uniform_real_distribution<double>(0, span)(random));
    ASSERT_TRUE(waitForTheStart(updater, folder.path(), onNewFile)) << session->output();
    std::this_thread::sleep_for(delay);

    // Sizes only: the kill follows at once.
    KillPoint point = KillPoint::AfterTheSwap;
    if (!updater.running()) point = KillPoint::AfterTheExit;
    else if (exists(folder / "Quorla.exe.new")) point = KillPoint::WhileWritingIt;
    else if (fileSize(folder / "Quorla.exe") == oldProgram_.size()) point = KillPoint::BeforeTheNewFile;
    updater.signal(SIGKILL);
    updater.wait(kExitTimeout);
    ++landed[point];

    ASSERT_TRUE(exists(folder / "Quorla.exe")) << "Quorla.exe is gone";
    const std::string after = readFile(folder / "Quorla.exe");
    const bool isOld = after == oldProgram_, isNew = after == newProgram_;
    EXPECT_TRUE(isOld || isNew) << "Quorla.exe holds " << after.size() << " bytes that are neither program";
    ++outcome[isOld ? "old" : isNew ? "new" : "damaged"];
  }
  std::cout << "kills landed: " << landed[KillPoint::BeforeTheNewFile] << " before the new file, "
            << landed[KillPoint::WhileWritingIt] << " while it was written, " << landed[KillPoint::AfterTheSwap]
            << " after the swap, " << landed[KillPoint::AfterTheExit] << " after the exit; Quorla.exe was old "
            << outcome["old"] << ", new " << outcome["new"] << ", damaged " << outcome["damaged"] << " times" << std::endl;
}

}  // namespace
