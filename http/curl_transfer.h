#pragma once
// One request on the wire, for the client in http_curl.cpp: curl's callbacks
// collect the head and hand the body on as the reader asks for it, pausing
// curl while the reader lags; drive() runs the client's multi handle and keeps
// the TLS handshake's own time limit. What to ask and where to go next is the
// client's.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/gzip_decoder.h"
#include "http/http.h"

namespace http {

// One request on the wire: the head is collected by the header callback, the
// body is handed from the write callback to read().
struct Transfer {
  CURLM* multi = nullptr;  // the client's, which drives every transfer
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  bool viaProxy = false;
  bool tunnelled = false;  // through an HTTP proxy's CONNECT

  // The head of the response being received; reset by every status line.
  bool headComplete = false;
  bool gzipped = false;
  bool chunked = false;
  std::string location;

  // Body bytes: copied straight into the reader's buffer while one waits,
  // else held in `pending` (bounded: curl is paused past the limit).
  char* target = nullptr;
  std::size_t targetSize = 0;
  std::size_t targetFilled = 0;
  std::string pending;
  std::size_t pendingStart = 0;
  bool paused = false;

  bool finished = false;
  CURLcode result = CURLE_OK;
  // The TLS handshake's own limit, which curl does not keep.
  std::optional<std::chrono::steady_clock::time_point> handshakeStarted;
  bool handshakeTimedOut = false;

  // Set once the final head says gzip: the body then passes through it.
  std::unique_ptr<GzipDecoder> gzip;

  Transfer() = default;
  ~Transfer();  // takes the easy handle off the multi handle and frees it
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Why the transfer failed, from what curl reports as numbers.
  std::string cause() const;

  std::size_t pendingSize() const { return pending.size() - pendingStart; }
};

// Sets the easy handle's callbacks to the transfer and adds the handle to
// the transfer's multi handle; false when curl refuses it.
bool attach(Transfer& t);

// Runs curl until `done` holds or the transfer ends (or its handshake is
// overdue, which ends it).
void drive(Transfer& t, const std::function<bool()>& done);

// The response whose head `t` has received; its body is read through `t`.
std::unique_ptr<Response> makeResponse(std::unique_ptr<Transfer> t, long status, std::int64_t length);

}  // namespace http
