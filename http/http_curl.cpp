// The HTTPS client on libcurl. One multi handle holds the connection cache of
// the client; each request is an easy handle driven by that multi handle, so
// the body can be pulled chunk by chunk while curl pushes it.
//
// Only gzip is decoded, by the client (gzip_decoder.h) rather than by curl:
// curl would also decode every other coding it knows, and hand on a body
// whose length no longer matches its declared length. Addresses are read in
// address.cpp, proxies chosen in proxy.cpp, failures worded in
// request_errors.cpp.
//
// Redirects are followed here rather than by curl, so that only 301, 302,
// 303, 307 and 308 are followed, every hop is checked for its scheme, the
// Referer is left out from HTTPS to plain HTTP, and the limit message names
// the last Location.
#include "http/http.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "http/address.h"
#include "http/gzip_decoder.h"
#include "http/http_platform.h"
#include "http/proxy.h"
#include "http/request_errors.h"
#include "system/characters.h"

namespace http {

const char* const kProductToken = "Quorla-Updater";

namespace {

constexpr int kMaxRequestsPerChain = 10;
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

Error requestError(const std::string& url, const std::string& cause) {
  return Error{"Get \"" + redacted(url) + "\": " + cause};
}

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::once_flag curlGlobalInit;

}  // namespace

struct Client::State {
  CURLM* multi = nullptr;
  // Made at the first request, from the settings of that moment.
  std::unique_ptr<ProxyChooser> proxies;
};

namespace {

// One request on the wire: the head is collected by the header callback, the
// body is handed from the write callback to read().
struct Transfer {
  Client::State* client = nullptr;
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

  ~Transfer() {
    if (easy) {
      curl_multi_remove_handle(client->multi, easy);
      curl_easy_cleanup(easy);
    }
    curl_slist_free_all(headers);
  }

  // Why the transfer failed, from what curl reports as numbers.
  std::string cause() const {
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

  std::size_t pendingSize() const { return pending.size() - pendingStart; }
};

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

// Runs curl until `done` holds or the transfer ends.
template <typename Done>
void drive(Transfer& t, Done done) {
  while (!done() && !t.finished) {
    int running = 0;
    curl_multi_perform(t.client->multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(t.client->multi, &queued)) {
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
    curl_multi_poll(t.client->multi, nullptr, 0, 1000, nullptr);
  }
}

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

Client::Client() : state_(std::make_unique<State>()) {
  std::call_once(curlGlobalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  state_->multi = curl_multi_init();
  curl_multi_setopt(state_->multi, CURLMOPT_MAXCONNECTS, 100L);
}

Client::~Client() {
  if (state_->multi) curl_multi_cleanup(state_->multi);
}

namespace {

std::unique_ptr<Transfer> startTransfer(Client::State& client, const Address& address,
                                        const std::string& referer) {
  auto t = std::make_unique<Transfer>();
  t->client = &client;
  t->easy = curl_easy_init();
  if (!t->easy) return nullptr;
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, address.url.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  platform::setTrust(e);

  // Time limits: none on the exchange as a whole or on the body.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);

  // Chosen here for every hop, so curl is told to read no variable itself.
  const std::string proxy = client.proxies->proxyFor(address);
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  t->viaProxy = !proxy.empty();
  t->tunnelled = t->viaProxy && address.scheme == "https" && !sys::startsWithIgnoringAsciiCase(proxy, "socks");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");

  // No Accept header; the User-Agent is settled once the protocol is known.
  t->headers = curl_slist_append(t->headers, "Accept:");
  t->headers = curl_slist_append(t->headers, "Accept-Encoding: gzip");
  t->headers = curl_slist_append(t->headers, (std::string("User-Agent: ") + kProductToken + "/1.1").c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, onConnected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
  if (!referer.empty()) curl_easy_setopt(e, CURLOPT_REFERER, referer.c_str());

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

  if (curl_multi_add_handle(client.multi, e) != CURLM_OK) return nullptr;
  return t;
}

}  // namespace

GetResult Client::get(const std::string& url) {
  State& client = *state_;
  if (!client.proxies) {
    SystemProxySettings system = platform::systemProxySettings();
    ScriptLookup script = [system](const std::string& address) {
      return platform::proxyFromScript(address, system);
    };
    client.proxies = std::make_unique<ProxyChooser>(proxyVariablesFromEnvironment(), system, script);
  }

  if (lacksScheme(url)) return {nullptr, requestError(url, "unsupported protocol scheme \"\"")};
  Address address;
  std::string cause;
  if (!parseAddress(url, nullptr, address, cause))
    return {nullptr, Error{"parse \"" + redacted(url) + "\": " + cause}};
  std::string requested = url;  // the address as error texts name it
  std::string referer;

  for (int request = 1;; ++request) {
    if (address.scheme != "http" && address.scheme != "https")
      return {nullptr, requestError(requested, "unsupported protocol scheme \"" + address.scheme + "\"")};

    std::unique_ptr<Transfer> t = startTransfer(client, address, referer);
    if (!t) return {nullptr, requestError(requested, "out of memory")};
    drive(*t, [&] { return t->headComplete; });
    if (!t->headComplete) return {nullptr, requestError(requested, t->cause())};

    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (!isRedirectStatus(status) || t->location.empty()) {
      curl_off_t length = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (t->gzipped) {
        length = -1;
        t->gzip = std::make_unique<GzipDecoder>();
      }
      return {std::make_unique<CurlResponse>(std::move(t), status, length), {}};
    }

    Address next;
    if (!parseAddress(t->location, &address.url, next, cause))
      return {nullptr, requestError(requested, "failed to parse Location header \"" + t->location + "\": " + cause)};
    if (request == kMaxRequestsPerChain)
      return {nullptr, requestError(next.url, "stopped after 10 redirects")};
    referer = (address.scheme == "https" && next.scheme == "http") ? "" : withoutUserInfo(address.url);
    address = next;
    requested = next.url;
  }
}

Client& defaultClient() {
  static Client* client = new Client;  // lives until the process ends
  return *client;
}

}  // namespace http
