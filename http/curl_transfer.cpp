// The transfer of one request (curl_transfer.h): the head as curl's header
// callback sees it, the body passed from the write callback to the reader
// without a copy while one waits and held within a bound otherwise, the
// multi handle driven until the reader has what it asked for.
#include "http/curl_transfer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "http/http_platform.h"
#include "http/request_errors.h"
#include "system/characters.h"

namespace http {

namespace {

constexpr std::size_t kPendingLimit = 64 * 1024;  // body bytes held before curl is paused
constexpr auto kTlsHandshakeLimit = std::chrono::seconds(10);

std::string_view trimmedHeaderValue(std::string_view line, std::size_t nameLength) {
  std::string_view value = line.substr(nameLength);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                            value.back() == '\t'))
    value.remove_suffix(1);
  return value;
}

}  // namespace

Transfer::~Transfer() {
  if (easy) {
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
  }
  curl_slist_free_all(headers);
}

std::string Transfer::cause() const {
  if (handshakeTimedOut) return "TLS handshake timeout";
  RequestFailure failure;
  failure.code = result;
  long number = 0;
  if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &number) == CURLE_OK)
    failure.socket = platform::socketFailure(number);
  if (result == CURLE_PEER_FAILED_VERIFICATION) failure.certificate = platform::certificateFailure(easy);
  failure.viaProxy = viaProxy;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &failure.proxyStatus);
  failure.chunked = chunked;
  curl_off_t declared = -1, received = 0;
  failure.shortOfLength = headComplete &&
                          curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
                          curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received) == CURLE_OK &&
                          declared > received;
  return requestCause(failure);
}

namespace {

std::size_t onHeader(char* data, std::size_t, std::size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size);
  if (sys::startsWithIgnoringAsciiCase(line, "HTTP/")) {
    t->gzipped = false;
    t->chunked = false;
    t->location.clear();
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 || status == 0) t->headComplete = true;  // 1xx heads are passed over
  } else if (sys::startsWithIgnoringAsciiCase(line, "content-encoding:")) {
    std::string_view value = trimmedHeaderValue(line, 17);
    t->gzipped = sys::startsWithIgnoringAsciiCase(value, "gzip") || sys::startsWithIgnoringAsciiCase(value, "x-gzip");
  } else if (sys::startsWithIgnoringAsciiCase(line, "transfer-encoding:")) {
    const std::string value = sys::asciiLowered(std::string(trimmedHeaderValue(line, 18)));
    t->chunked = value.find("chunked") != std::string::npos;
  } else if (sys::startsWithIgnoringAsciiCase(line, "location:")) {
    t->location = std::string(trimmedHeaderValue(line, 9));
  }
  return size;
}

std::size_t onBody(char* data, std::size_t, std::size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->target && !t->gzip && t->pendingSize() == 0 && size <= t->targetSize - t->targetFilled) {
    std::memcpy(t->target + t->targetFilled, data, size);
    t->targetFilled += size;
    return size;
  }
  if (t->pendingSize() >= kPendingLimit) {
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (t->pendingStart > 0 && t->pendingStart == t->pending.size()) {
    t->pending.clear();
    t->pendingStart = 0;
  }
  t->pending.append(data, size);
  return size;
}

// Called once the connection is up (TLS included), before the request goes
// out: the User-Agent names the protocol that the server chose.
int onConnected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  const bool http2 = platform::negotiatedHttp2(t->easy);
  // curl reads the header list when it writes the request, after this call.
  std::string userAgent = std::string("User-Agent: ") + kProductToken + (http2 ? "/2.0" : "/1.1");
  for (curl_slist* h = t->headers; h; h = h->next) {
    if (sys::startsWithIgnoringAsciiCase(h->data, "User-Agent:")) {
      char* copy = static_cast<char*>(std::malloc(userAgent.size() + 1));
      if (copy) {
        std::memcpy(copy, userAgent.c_str(), userAgent.size() + 1);
        std::free(h->data);
        h->data = copy;
      }
    }
  }
  return CURL_PREREQFUNC_OK;
}

// Whether the TLS handshake has outrun its own limit, which is apart from the
// TCP connect's. curl times only the connect and the handshake together, so
// the handshake's start is taken here: when the connection is first seen up
// (through the proxy's tunnel, when there is one) and not yet encrypted.
bool handshakeOverdue(Transfer& t) {
  char* scheme = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_SCHEME, &scheme);
  curl_off_t handshaken = 0;
  curl_easy_getinfo(t.easy, CURLINFO_APPCONNECT_TIME_T, &handshaken);
  if (!scheme || !sys::startsWithIgnoringAsciiCase(scheme, "https") || handshaken > 0) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!t.handshakeStarted) {
    long connects = 0, proxyStatus = 0;
    curl_easy_getinfo(t.easy, CURLINFO_NUM_CONNECTS, &connects);
    curl_easy_getinfo(t.easy, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    if (connects == 0 || (t.tunnelled && proxyStatus == 0)) return false;
    t.handshakeStarted = now;
  }
  return now - *t.handshakeStarted > kTlsHandshakeLimit;
}

}  // namespace

bool attach(Transfer& t) {
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, onConnected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  return curl_multi_add_handle(t.multi, e) == CURLM_OK;
}

void drive(Transfer& t, const std::function<bool()>& done) {
  while (!done() && !t.finished) {
    int running = 0;
    curl_multi_perform(t.multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(t.multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* owner = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
      if (owner) {
        owner->finished = true;
        owner->result = message->data.result;
      }
    }
    if (done() || t.finished) break;
    if (!t.headComplete && handshakeOverdue(t)) {
      t.finished = true;
      t.result = CURLE_OPERATION_TIMEDOUT;
      t.handshakeTimedOut = true;
      break;
    }
    curl_multi_poll(t.multi, nullptr, 0, 1000, nullptr);
  }
}

namespace {

class CurlResponse final : public Response {
 public:
  CurlResponse(std::unique_ptr<Transfer> transfer, long status, std::int64_t length)
      : transfer_(std::move(transfer)), status_(static_cast<int>(status)), length_(length) {}

  int status() const override { return status_; }
  std::int64_t declaredLength() const override { return length_; }

  ReadResult read(char* buffer, std::size_t size) override {
    Transfer& t = *transfer_;
    if (size == 0) return {};
    if (t.gzip) return readDecoded(buffer, size);
    if (t.pendingSize() == 0 && !t.finished) {
      t.target = buffer;
      t.targetSize = size;
      t.targetFilled = 0;
      if (t.paused) resume(t);
      drive(t, [&] { return t.targetFilled > 0 || t.pendingSize() > 0; });
      t.target = nullptr;
      if (t.targetFilled > 0) return {t.targetFilled, {}};
    }
    if (t.pendingSize() > 0) return {takePending(buffer, size), {}};
    if (t.result != CURLE_OK) return {0, Error{t.cause()}};
    return {};
  }

 private:
  static void resume(Transfer& t) {
    t.paused = false;
    curl_easy_pause(t.easy, CURLPAUSE_CONT);
  }

  std::size_t takePending(char* buffer, std::size_t size) {
    Transfer& t = *transfer_;
    const std::size_t n = std::min(size, t.pendingSize());
    std::memcpy(buffer, t.pending.data() + t.pendingStart, n);
    t.pendingStart += n;
    if (t.paused && t.pendingSize() < kPendingLimit / 2) resume(t);
    return n;
  }

  // The compressed bytes wait in `pending` and are inflated straight into the
  // reader's buffer, so memory stays bounded however well the body packs.
  ReadResult readDecoded(char* buffer, std::size_t size) {
    Transfer& t = *transfer_;
    for (;;) {
      if (t.pendingSize() > 0) {
        GzipDecoder::Step step = t.gzip->decode(t.pending.data() + t.pendingStart, t.pendingSize(), buffer, size);
        t.pendingStart += step.consumed;
        if (t.paused && t.pendingSize() < kPendingLimit / 2) resume(t);
        if (step.error) return {0, step.error};
        if (step.produced > 0) return {step.produced, {}};
        if (step.consumed > 0) continue;
      }
      if (!t.finished) {
        if (t.paused) resume(t);
        drive(t, [&] { return t.pendingSize() > 0; });
        continue;
      }
      if (t.result != CURLE_OK) return {0, Error{t.cause()}};
      if (!t.gzip->complete()) return {0, Error{"unexpected EOF"}};
      return {};
    }
  }

  std::unique_ptr<Transfer> transfer_;
  int status_;
  std::int64_t length_;
};

}  // namespace

std::unique_ptr<Response> makeResponse(std::unique_ptr<Transfer> t, long status, std::int64_t length) {
  return std::make_unique<CurlResponse>(std::move(t), status, length);
}

}  // namespace http
