/*
 * Serves scripted HTTP answers on loopback. The constructor binds a kernel-chosen port and starts
 * an accept thread, which gives each connection its own thread. That thread reads the request
 * head, records it, looks up the path's handler under mutex_ and runs it outside the lock, so a
 * stalling handler holds up no other connection. Destruction sets stopping_, shuts down the
 * listener and every open connection so that blocked calls return, then joins all threads.
 */
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace testing_support {

// The send is repeated until every byte is out. MSG_NOSIGNAL turns a closed peer into an error
// instead of SIGPIPE, and an error or a zero-byte send gives false.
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
  // Shutting down the write side ends the answer. Draining afterwards, until the peer closes or 2
  // seconds pass without data, keeps unread input from turning the later close into a reset.
  shutdown(fd, SHUT_WR);
  char sink[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 2000) > 0 && recv(fd, sink, sizeof sink, 0) > 0) {
  }
}

namespace {

// The close that follows sends a reset instead of a clean end.
void resetOnClose(int fd) {
  // A linger time of zero makes close() send a reset. rawThenReset relies on serve() closing the
  // descriptor once the handler returns.
  const linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// Holds the connection open, saying nothing more, until the client goes.
void stallUntilClientCloses(int fd, const ScriptedServer& server) {
  char sink[4096];
  // Polling in 100 ms slices lets the destructor's stopping_ end the stall promptly. The stall
  // also ends when the client closes (recv returns 0) or on an error.
  while (!server.stopping()) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready < 0) return;
    if (ready > 0 && recv(fd, sink, sizeof sink, 0) <= 0) return;
  }
}

}  // namespace

// For example, head("HTTP/1.1 200 OK", {"A: b"}) gives "HTTP/1.1 200 OK\r\nA: b\r\n\r\n".
std::string head(const std::string& statusLine, const std::vector<std::string>& headers) {
  std::string text = statusLine + "\r\n";
  for (const std::string& header : headers) text += header + "\r\n";
  return text + "\r\n";
}

// A complete answer with a Content-Length.
Handler answer(std::string body, std::vector<std::string> headers) {
  // The handler can serve several requests, because each call copies the captured headers before
  // adding to them.
  return [body = std::move(body), headers = std::move(headers)](int fd, const ServerRequest&, ScriptedServer&) {
    std::vector<std::string> all = headers;
    // The length is counted in bytes, so "hello" gives 5. Connection: close matches the one
    // request per connection.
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
    // The reset follows whether or not every byte went out.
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
      // The chunk size is written in hex, so a 26-byte chunk is framed as "1a\r\n", the data, then
      // "\r\n".
      std::snprintf(size, sizeof size, "%zx\r\n", data.size());
      return size + data + "\r\n";
    };
    if (!sendAll(fd, head("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}))) return;
    // An empty `start` is skipped because a zero-size chunk would end the body.
    if (!start.empty() && !sendAll(fd, frame(start))) return;
    // A chunk goes out every 20 ms until the server stops or a send fails, for example when the
    // client has gone.
    while (!server.stopping() && sendAll(fd, frame(chunk)))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
}

namespace {

void notFound(int fd) {
  // The Content-Length of 10 is the length of "not found\n".
  sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\nConnection: close\r\n\r\nnot found\n");
  finish(fd);
}

}  // namespace

ScriptedServer::ScriptedServer() {
  // The zeroed port asks the kernel for a free one. If bind, listen or getsockname fails, port_
  // stays 0.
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
  // The accept thread starts only after port_ is set.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  // The order matters: stopping_ comes first so every loop sees it, shutting down the listener
  // wakes accept4, and joining the acceptor guarantees that no connection thread is added
  // afterwards.
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shutting down each connection wakes a serve thread that is blocked in poll or recv; serve()
    // closes the descriptor itself.
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
    // The threads are taken out under the lock but joined outside it, because each serve() locks
    // mutex_ to erase its descriptor and would otherwise never finish.
    connections.swap(connections_);
  }
  for (std::thread& t : connections) t.join();
  close(listener_);
}

void ScriptedServer::route(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Matching is exact on the path without its query, and routing a path again replaces its
  // handler.
  routes_[path] = std::move(handler);
}

std::vector<std::string> ScriptedServer::requested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Callers get a copy, so connection threads may go on recording while they read it.
  return requested_;
}
std::vector<ServerRequest> ScriptedServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void ScriptedServer::acceptLoop() {
  while (!stopping_) {
    // SOCK_CLOEXEC keeps connections from passing to programs started by exec.
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // An error ends the loop only once stopping; any other failed accept is retried.
      if (stopping_) return;
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The descriptor is registered under the lock so that the destructor can find it and shut it
    // down.
    open_.insert(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void ScriptedServer::serve(int fd) {
  ServerRequest request;
  // A request whose head never completes is neither recorded nor answered.
  if (readHead(fd, request)) {
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requested_.push_back(request.path);
      requests_.push_back(request);
      auto found = routes_.find(request.path);
      // The handler is copied so that it can run without the lock held.
      if (found != routes_.end()) handler = found->second;
    }
    if (handler)
      handler(fd, request, *this);
    else
      notFound(fd);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The descriptor leaves open_ before close(), so the destructor never shuts down a number the
    // system has already reused.
    open_.erase(fd);
  }
  close(fd);
}

bool ScriptedServer::readHead(int fd, ServerRequest& request) {
  std::string head;
  char buffer[8192];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // Each wait for data is bounded at 10 seconds, and it stops at once when the server is
    // stopping.
    if (stopping_ || poll(&p, 1, 10000) <= 0) return false;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  request.head = head.substr(0, head.find("\r\n\r\n"));
  // For example, "GET /a?b=1 HTTP/1.1" gives the target "/a?b=1" and the path "/a".
  const std::size_t first = request.head.find(' ');
  const std::size_t second = request.head.find(' ', first + 1);
  // A request line without two blanks is rejected, so the request is not recorded.
  if (first == std::string::npos || second == std::string::npos) return false;
  request.target = request.head.substr(first + 1, second - first - 1);
  request.path = request.target.substr(0, request.target.find('?'));
  return true;
}

bool wasRequested(const ScriptedServer& server, const std::string& path) {
  const auto paths = server.requested();
  // Only an exact path matches; the query plays no part.
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

Handler answerWith(std::function<std::string(const ScriptedServer&)> body) {
  return [body = std::move(body)](int fd, const ServerRequest& request, ScriptedServer& server) {
    // The body is built for each request from the server at that moment, for example its url(),
    // and is then sent as answer() would send it.
    answer(body(server))(fd, request, server);
  };
}

}  // namespace testing_support
