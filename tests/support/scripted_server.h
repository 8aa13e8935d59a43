#pragma once
// Plain HTTP/1.1 on 127.0.0.1: each connection carries one request, answered
// by the handler of its path (404 for others) and then closed.
//
// A server of its own beside the release server (support/release_server.h),
// which serves every well-formed fault (/reset, /stall, cut bodies) to the
// other suites: the faults here are in the bytes themselves (a reset in the
// middle of a head, status lines and chunk sizes that are not HTTP, a body
// that goes on past its length or never ends), so a handler writes them raw.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

struct ServerRequest {
  std::string target;  // as sent
  std::string path;    // without the query
  std::string head;    // the whole request head
};

class ScriptedServer;
// Answers one request on the connection `fd`; the connection is closed after.
using Handler = std::function<void(int fd, const ServerRequest&, ScriptedServer&)>;

class ScriptedServer {
 public:
  ScriptedServer();
  ~ScriptedServer();

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

  void route(const std::string& path, Handler handler);

  // The paths requested so far, in order.
  std::vector<std::string> requested() const;
  std::vector<ServerRequest> requests() const;
  bool stopping() const { return stopping_; }

 private:
  void acceptLoop();
  void serve(int fd);
  bool readHead(int fd, ServerRequest& request);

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

// Whether `path` was requested.
bool wasRequested(const ScriptedServer& server, const std::string& path);

// ---- Writing the answers --------------------------------------------------------------

bool sendAll(int fd, std::string_view bytes);
// Ends the answer cleanly: the client reads to the end, then the socket closes.
void finish(int fd);
// A status line and headers, with the empty line that ends the head.
std::string head(const std::string& statusLine, const std::vector<std::string>& headers = {});

// A complete answer with a Content-Length.
Handler answer(std::string body, std::vector<std::string> headers = {});
// A handler whose answer is made when the request comes, from the server's
// own addresses.
Handler answerWith(std::function<std::string(const ScriptedServer&)> body);
// These bytes as they stand, then a clean close.
Handler raw(std::string bytes);
// These bytes, then a connection reset.
Handler rawThenReset(std::string bytes);
// These bytes, then silence for as long as the client waits.
Handler rawThenStall(std::string bytes);
// A chunked body that never ends: the head (and `start`), then `chunk` again
// and again, a few per second so that the disk does not fill.
Handler endlessChunked(std::string start, std::string chunk);

}  // namespace testing_support
