// The HTTPS client on libcurl: the options of each request and the redirects
// between them. One multi handle holds the connection cache of the client;
// each request is an easy handle driven by that multi handle
// (curl_transfer.cpp), so the body can be pulled chunk by chunk while curl
// pushes it.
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

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "http/address.h"
#include "http/curl_transfer.h"
#include "http/gzip_decoder.h"
#include "http/http_platform.h"
#include "http/proxy.h"
#include "system/characters.h"

namespace http {

const char* const kProductToken = "Quorla-Updater";

namespace {

constexpr int kMaxRequestsPerChain = 10;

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

Client::Client() : state_(std::make_unique<State>()) {
  std::call_once(curlGlobalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  state_->multi = curl_multi_init();
  curl_multi_setopt(state_->multi, CURLMOPT_MAXCONNECTS, 100L);
}

Client::~Client() {
  if (state_->multi) curl_multi_cleanup(state_->multi);
}

namespace {

// A transfer of `address` with the client's options, on its way.
std::unique_ptr<Transfer> startTransfer(Client::State& client, const Address& address,
                                        const std::string& referer) {
  auto t = std::make_unique<Transfer>();
  t->multi = client.multi;
  t->easy = curl_easy_init();
  if (!t->easy) return nullptr;
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, address.url.c_str());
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
  if (!referer.empty()) curl_easy_setopt(e, CURLOPT_REFERER, referer.c_str());

  if (!attach(*t)) return nullptr;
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
      return {makeResponse(std::move(t), status, length), {}};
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
