#pragma once
// The HTTPS client: GET requests with redirects, transparent gzip, proxies
// from the environment or else the system's settings (proxy.h), TLS 1.2+
// verified against the system's roots, HTTP/2 where the server offers it. One
// client serves a whole run and reuses its connections. Built on libcurl
// (http_curl.cpp, all platforms).
//
// Request error texts read `Get "ADDRESS": CAUSE`, or `parse "ADDRESS": CAUSE`
// for an address that does not parse.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "system/error.h"
#include "system/system.h"

namespace http {

// A body reads as a file does: a count of 0 with no error is its end, and a
// body cut short fails with "unexpected EOF".
using ReadResult = sys::ReadResult;

// A response whose head has arrived; the body is pulled with read(). Closed
// (and its connection released) when it goes out of scope.
class Response {
 public:
  virtual ~Response() = default;
  virtual int status() const = 0;
  // Content-Length of the final response; -1 when none is declared or the
  // body is decompressed.
  virtual std::int64_t declaredLength() const = 0;
  // Reads at most `size` bytes of the body.
  virtual ReadResult read(char* buffer, std::size_t size) = 0;
};

struct GetResult {
  std::unique_ptr<Response> response;  // set when error is empty
  MaybeError error;
};

// Holds the connections kept for reuse and the proxy settings, which are read
// from the environment and the system at the first request.
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One GET, following redirects; returns once the final response's head has
  // arrived. The status code is handed on, never judged.
  GetResult get(const std::string& url);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The one client of the process.
Client& defaultClient();

// The product token of the User-Agent header; "/1.1" or "/2.0" follows it.
extern const char* const kProductToken;

}  // namespace http
