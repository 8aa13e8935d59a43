// The HTTPS client against the local release server: what reaches the server,
// how bodies come back, redirects, address and TLS failures, and proxies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "http/http.h"
#include "http/proxy.h"
#include "support/environment.h"
#include "support/error_text.h"
#include "support/release_server.h"

namespace {

using testing_support::LoggedRequest;
using testing_support::patternBytes;
using testing_support::ReleaseServer;
using testing_support::ScopedEnvironment;
using testing_support::urlEncode;

struct Body {
  std::string data;
  std::string error;  // empty: the body ended cleanly
  bool overlong = false;  // some read gave more than it was asked for
};

// Reads the body to its end or first error, asking for `sizes` bytes in turn.
Body readAll(http::Response& response, const std::vector<std::size_t>& sizes = {32768}) {
  Body body;
  std::vector<char> buffer(65536);
  for (std::size_t turn = 0;; ++turn) {
    const std::size_t size = sizes[turn % sizes.size()];
    http::ReadResult result = response.read(buffer.data(), size);
    if (result.count > size) {
      body.overlong = true;
      result.count = size;
    }
    body.data.append(buffer.data(), result.count);
    if (result.error) {
      body.error = result.error->text;
      return body;
    }
    if (result.count == 0) return body;
  }
}

using testing_support::errorText;

// A failed request: no response, and the error text `word "ADDRESS": CAUSE`.
void expectFailed(const http::GetResult& got, const std::string& url, const std::string& cause,
                  const std::string& word = "Get") {
  EXPECT_EQ(errorText(got.error), word + " \"" + url + "\": " + cause);
  EXPECT_FALSE(got.response);
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server.startError(), "");
    env.clearProxies();
    server.trustTestAuthority(env);
  }

  // The one request the server logged, after checking that it is alone.
  LoggedRequest onlyRequest(const std::string& listener) {
    std::vector<LoggedRequest> logged = server.requests(listener);
    EXPECT_EQ(logged.size(), 1u) << listener;
    return logged.empty() ? LoggedRequest{} : logged.back();
  }

  ReleaseServer server;
  ScopedEnvironment env;
};

// ---- what the server receives ---------------------------------------------

TEST_F(HttpClientTest, RequestHeadersNameTheProtocolInUse) {
  struct Case {
    std::string listener;
    std::string host;
    std::string protocol;
    std::string userAgent;
  };
  const std::vector<Case> cases = {
      {"http", "127.0.0.1", "HTTP/1.1", "Quorla-Updater/1.1"},
      {"https_h1", "127.0.0.1", "HTTP/1.1", "Quorla-Updater/1.1"},
      {"https", "127.0.0.1", "HTTP/2", "Quorla-Updater/2.0"},
      {"https", "localhost", "HTTP/2", "Quorla-Updater/2.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listener + " " + c.host);
    server.clearLog();
    http::Client client;
    http::GetResult got = client.get(server.url(c.listener, "/echo-headers", c.host));
    ASSERT_EQ(errorText(got.error), "");
    EXPECT_EQ(got.response->status(), 200);
    EXPECT_EQ(readAll(*got.response).error, "");

    const LoggedRequest request = onlyRequest(c.listener);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.protocol, c.protocol);
    EXPECT_EQ(request.headerValues("User-Agent"), std::vector<std::string>{c.userAgent});
    EXPECT_EQ(request.headerValues("Accept-Encoding"), std::vector<std::string>{"gzip"});
    EXPECT_FALSE(request.header("Accept")) << *request.header("Accept");
    EXPECT_FALSE(request.header("Referer"));
    EXPECT_FALSE(request.header("Cookie"));
    EXPECT_FALSE(request.header("Authorization"));
  }
}

// ---- bodies ----------------------------------------------------------------

TEST_F(HttpClientTest, BodiesArriveWholeWithTheirDeclaredLength) {
  const std::string pattern = patternBytes(70000);
  struct Case {
    std::string listener;
    std::string target;
    std::int64_t declared;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"http", "/bytes/70000", 70000, pattern},
      {"http", "/bytes/70000?framing=chunked", -1, pattern},
      {"http", "/bytes/70000?framing=close", -1, pattern},
      {"http", "/bytes/70000?framing=http10", -1, pattern},
      {"http", "/empty", 0, ""},
      {"https_h1", "/bytes/70000", 70000, pattern},
      {"https_h1", "/bytes/70000?framing=chunked", -1, pattern},
      {"https_h1", "/bytes/70000?framing=close", -1, pattern},
      {"https", "/bytes/70000", 70000, pattern},
      {"https", "/bytes/70000?framing=chunked", -1, pattern},
      {"https", "/empty", 0, ""},
      // gzip is undone while reading, and its length no longer applies
      {"http", "/bytes/70000?gzip=1", -1, pattern},
      {"http", "/bytes/70000?gzip=1&framing=chunked", -1, pattern},
      {"https_h1", "/bytes/70000?gzip=1&framing=close", -1, pattern},
      {"https", "/bytes/70000?gzip=1", -1, pattern},
      {"http", "/empty?gzip=1", -1, ""},
      // the status code changes nothing
      {"http", "/bytes/70000?status=500", 70000, pattern},
      {"https", "/bytes/70000?status=404&framing=chunked", -1, pattern},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listener + c.target);
    http::Client client;
    http::GetResult got = client.get(server.url(c.listener, c.target));
    ASSERT_EQ(errorText(got.error), "");
    EXPECT_EQ(got.response->declaredLength(), c.declared);
    const Body body = readAll(*got.response);
    EXPECT_EQ(body.error, "");
    EXPECT_TRUE(body.data == c.body) << "got " << body.data.size() << " bytes, expected "
                                     << c.body.size();
  }
}

TEST_F(HttpClientTest, OnlyGzipIsDecoded) {
  // A deflate body is handed on as sent, with its length.
  http::Client client;
  http::GetResult got = client.get(server.httpUrl("/bytes/70000?coding=deflate"));
  ASSERT_EQ(errorText(got.error), "");
  const Body body = readAll(*got.response);
  EXPECT_EQ(body.error, "");
  EXPECT_EQ(got.response->declaredLength(), static_cast<std::int64_t>(body.data.size()));
  ASSERT_FALSE(body.data.empty());
  EXPECT_EQ(static_cast<unsigned char>(body.data[0]), 0x78);  // the zlib header
  EXPECT_LT(body.data.size(), 70000u);
}

TEST_F(HttpClientTest, ReadsNeverGiveMoreThanAskedFor) {
  const std::vector<std::size_t> sizes = {1, 7, 100, 4096, 3, 32768, 65536, 2};
  for (const std::string listener : {"http", "https", "https_h1"}) {
    for (const std::string query : {"", "?framing=chunked", "?gzip=1"}) {
      SCOPED_TRACE(listener + query);
      http::Client client;
      http::GetResult got = client.get(server.url(listener, "/bytes/300000" + query));
      ASSERT_EQ(errorText(got.error), "");
      const Body body = readAll(*got.response, sizes);
      EXPECT_FALSE(body.overlong);
      EXPECT_EQ(body.error, "");
      EXPECT_TRUE(body.data == patternBytes(300000)) << body.data.size() << " bytes";
      // The end stays the end.
      char byte;
      http::ReadResult after = got.response->read(&byte, 1);
      EXPECT_EQ(after.count, 0u);
      EXPECT_EQ(errorText(after.error), "");
    }
  }
}

TEST_F(HttpClientTest, BodyCutShortOfItsLengthIsUnexpectedEof) {
  // The server declares 100000 bytes, sends 30000 and closes.
  const std::vector<std::string> urls = {
      server.httpUrl("/bytes/100000?cut=30000"),
      server.httpUrl("/bytes/100000?cut=30000&piece=1000"),
      server.url("https_h1", "/bytes/100000?cut=30000"),                // TLS closed cleanly
      server.url("https_h1", "/bytes/100000?cut=30000&abrupt=1"),       // no close_notify
      server.httpUrl("/body?text=" + urlEncode("{\"assets\":[]}") + "&declare=500"),
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    http::Client client;
    http::GetResult got = client.get(url);
    ASSERT_EQ(errorText(got.error), "");
    const Body body = readAll(*got.response, {4096});
    EXPECT_EQ(body.error, "unexpected EOF");
    if (url.find("cut=") != std::string::npos)
      EXPECT_TRUE(body.data == patternBytes(30000)) << body.data.size() << " bytes";
    else
      EXPECT_EQ(body.data, "{\"assets\":[]}");
  }
}

TEST_F(HttpClientTest, ResetInTheBodyIsAReadError) {
  const std::pair<const char*, const char*> cases[] = {
      {"http", "connection reset by peer"},
      {"https_h1", "connection reset by peer"},
      {"https", "HTTP/2 stream error"},  // the stream ends with the connection
  };
  for (const auto& [listener, error] : cases) {
    SCOPED_TRACE(listener);
    http::Client client;
    http::GetResult got = client.get(server.url(listener, "/bytes/200000?reset=20000"));
    ASSERT_EQ(errorText(got.error), "");
    EXPECT_EQ(got.response->declaredLength(), 200000);
    const Body body = readAll(*got.response);
    EXPECT_EQ(body.error, error);
    EXPECT_LE(body.data.size(), 20000u);
    EXPECT_TRUE(body.data == patternBytes(body.data.size()));
  }
}

TEST_F(HttpClientTest, ConnectionLostBeforeTheHeadFailsTheRequest) {
  struct Case {
    const char* listener;
    const char* path;
    const char* cause;
  };
  const Case cases[] = {
      {"http", "/reset", "connection reset by peer"},
      {"http", "/close", "server closed the connection without a response"},
      {"https_h1", "/reset", "connection reset by peer"},
      {"https_h1", "/close", "server closed the connection without a response"},
      {"https", "/reset", "HTTP/2 stream error"},
      {"https", "/close", "unexpected EOF"},  // the connection ends inside the HTTP/2 exchange
  };
  for (const Case& c : cases) {
    const std::string url = server.url(c.listener, c.path);
    SCOPED_TRACE(url);
    http::Client client;
    http::GetResult got = client.get(url);
    expectFailed(got, url, c.cause);
  }
}

// ---- redirects -------------------------------------------------------------

TEST_F(HttpClientTest, EachRedirectStatusIsFollowedWithTheRefererSet) {
  for (const std::string listener : {"http", "https", "https_h1"}) {
    for (int code : {301, 302, 303, 307, 308}) {
      SCOPED_TRACE(listener + " " + std::to_string(code));
      server.clearLog();
      const std::string first =
          server.url(listener, "/redirect/" + std::to_string(code) + "/1?to=%2Fecho-headers");
      http::Client client;
      http::GetResult got = client.get(first);
      ASSERT_EQ(errorText(got.error), "");
      EXPECT_EQ(got.response->status(), 200);
      EXPECT_EQ(readAll(*got.response).error, "");

      const std::vector<LoggedRequest> logged = server.requests(listener);
      ASSERT_EQ(logged.size(), 2u);
      EXPECT_FALSE(logged[0].header("Referer"));
      EXPECT_EQ(logged[1].method, "GET");
      EXPECT_EQ(logged[1].target, "/echo-headers");
      EXPECT_EQ(logged[1].header("Referer").value_or("(none)"), first);
      EXPECT_EQ(logged[1].headerValues("Accept-Encoding"), std::vector<std::string>{"gzip"});
    }
  }
}

TEST_F(HttpClientTest, LocationsResolveAgainstTheCurrentAddress) {
  const std::string authority = "127.0.0.1:" + std::to_string(server.port("http"));
  struct Case {
    std::string location;
    std::string target;  // what the second request asks for
  };
  const std::vector<Case> cases = {
      {"/ok?x=1", "/ok?x=1"},
      {"../../ok", "/ok"},
      {"ok", "/redirect/302/ok"},
      {"./", "/redirect/302/"},
      {"?x=2", "/redirect/302/1?x=2"},
      {"//" + authority + "/ok", "/ok"},
      {"http://" + authority + "/echo-headers", "/echo-headers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    server.clearLog();
    http::Client client;
    http::GetResult got = client.get(server.httpUrl("/redirect/302/1?to=" + urlEncode(c.location)));
    ASSERT_EQ(errorText(got.error), "");
    const std::vector<LoggedRequest> logged = server.requests("http");
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(logged[1].target, c.target);
  }
}

TEST_F(HttpClientTest, NineRedirectsAreFollowedWithEachRefererThePreviousAddress) {
  for (const std::string listener : {"http", "https"}) {
    SCOPED_TRACE(listener);
    server.clearLog();
    http::Client client;
    http::GetResult got = client.get(server.url(listener, "/redirect/307/9?to=%2Fecho-headers"));
    ASSERT_EQ(errorText(got.error), "");
    EXPECT_EQ(got.response->status(), 200);

    const std::vector<LoggedRequest> logged = server.requests(listener);
    ASSERT_EQ(logged.size(), 10u);
    EXPECT_EQ(logged.back().target, "/echo-headers");
    for (std::size_t i = 1; i < logged.size(); ++i)
      EXPECT_EQ(logged[i].header("Referer").value_or("(none)"),
                server.url(listener, logged[i - 1].target))
          << i;
  }
}

TEST_F(HttpClientTest, TheTenthRedirectStopsTheChain) {
  struct Case {
    std::string url;
    std::string lastLocation;  // the address the error names
    std::string listener;
  };
  const std::vector<Case> cases = {
      {server.httpUrl("/loop"), server.httpUrl("/loop"), "http"},
      {server.httpUrl("/loop?code=308"), server.httpUrl("/loop?code=308"), "http"},
      {server.httpsUrl("/loop"), server.httpsUrl("/loop"), "https"},
      {server.httpUrl("/redirect/302/10?to=%2Fecho-headers"), server.httpUrl("/echo-headers"), "http"},
      {server.httpUrl("/redirect/301/10?abs=1&to=%2Fok"), server.httpUrl("/ok"), "http"},
      {server.httpUrl("/redirect/302/25"), server.httpUrl("/redirect/302/15"), "http"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    server.clearLog();
    http::Client client;
    http::GetResult got = client.get(c.url);
    EXPECT_EQ(errorText(got.error), "Get \"" + c.lastLocation + "\": stopped after 10 redirects");
    EXPECT_FALSE(got.response);
    EXPECT_EQ(server.requests(c.listener).size(), 10u);
  }
}

TEST_F(HttpClientTest, RefererIsLeftOutFromHttpsToHttp) {
  struct Case {
    std::string from;
    std::string to;
    std::string toListener;
    bool referer;
  };
  const std::vector<Case> cases = {
      {"https", server.httpUrl("/echo-headers"), "http", false},
      {"https_h1", server.httpUrl("/echo-headers"), "http", false},
      {"http", server.httpsUrl("/echo-headers"), "https", true},
      {"https", server.url("https_h1", "/echo-headers"), "https_h1", true},
      {"http", server.url("http", "/echo-headers", "localhost"), "http", true},
  };
  for (const Case& c : cases) {
    const std::string first = server.url(c.from, "/redirect/302/1?to=" + urlEncode(c.to));
    SCOPED_TRACE(first);
    server.clearLog();
    http::Client client;
    http::GetResult got = client.get(first);
    ASSERT_EQ(errorText(got.error), "");
    std::vector<LoggedRequest> logged = server.requests(c.toListener);
    ASSERT_FALSE(logged.empty());
    const LoggedRequest& last = logged.back();
    EXPECT_EQ(last.target, "/echo-headers");
    if (c.referer)
      EXPECT_EQ(last.header("Referer").value_or("(none)"), first);
    else
      EXPECT_FALSE(last.header("Referer")) << *last.header("Referer");
  }
}

TEST_F(HttpClientTest, RedirectLikeResponsesThatAreFinal) {
  struct Case {
    std::string target;
    int status;
  };
  const std::vector<Case> cases = {
      {"/status/300?location=%2Fok", 300},  // 300 is never followed
      {"/status/301", 301},  // no Location
      {"/status/302", 302},
      {"/status/303", 303},
      {"/status/307", 307},
      {"/status/308", 308},
  };
  for (const std::string listener : {"http", "https"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(listener + c.target);
      server.clearLog();
      http::Client client;
      http::GetResult got = client.get(server.url(listener, c.target));
      ASSERT_EQ(errorText(got.error), "");
      EXPECT_EQ(got.response->status(), c.status);
      EXPECT_EQ(readAll(*got.response).data, "status " + std::to_string(c.status) + "\n");
      EXPECT_EQ(server.requests().size(), 1u);
    }
  }
}

// ---- addresses that cannot be fetched --------------------------------------

TEST_F(HttpClientTest, OtherSchemesAreRefused) {
  struct Case {
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"ftp://host/x", "Get \"ftp://host/x\": unsupported protocol scheme \"ftp\""},
      {"file:///etc/passwd", "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
      {"gopher://127.0.0.1/x", "Get \"gopher://127.0.0.1/x\": unsupported protocol scheme \"gopher\""},
      {server.httpUrl("/redirect/302/1?to=" + urlEncode("file:///etc/passwd")),
       "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
      {server.httpsUrl("/redirect/301/2?to=" + urlEncode("ftp://127.0.0.1/x")),
       "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      // no scheme at all: a relative address, nothing to fetch it with
      {"download/Quorla.exe", "Get \"download/Quorla.exe\": unsupported protocol scheme \"\""},
      {"//127.0.0.1/x", "Get \"//127.0.0.1/x\": unsupported protocol scheme \"\""},
      {"", "Get \"\": unsupported protocol scheme \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    http::Client client;
    http::GetResult got = client.get(c.url);
    EXPECT_EQ(errorText(got.error), c.error);
    EXPECT_FALSE(got.response);
  }
}

// An address that does not parse and one that nobody answers: each error text
// gives its word and the address as given, then the client's cause.
TEST_F(HttpClientTest, FailedRequestsNameTheAddress) {
  struct Case {
    const char* word;
    const char* url;
    const char* cause;
  };
  const Case cases[] = {
      {"parse", "http://127.0.0.1:abc/x", "invalid port"},
      {"parse", "https://host:8o/releases", "invalid port"},
      {"parse", "http://[::1/x", "invalid IPv6 address"},
      {"parse", "http://exa mple.test/", "invalid host name"},
      {"parse", "https://:443/releases", "missing host"},
      {"parse", "127.0.0.1:8080/x", "missing \"//\" after the scheme"},
      {"parse", ":443/releases", "invalid scheme"},
      {"parse", "http://user name@127.0.0.1/", "invalid user name or password"},
      {"Get", "http://127.0.0.1:1/repos/x", "connection refused"},
      {"Get", "https://127.0.0.1:1/repos/x", "connection refused"},
      {"Get", "http://release.test/repos/x", "no such host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    http::Client client;
    http::GetResult got = client.get(c.url);
    expectFailed(got, c.url, c.cause, c.word);
  }
}

// A listener on 127.0.0.1 that never accepts: the system completes the TCP
// handshake from its backlog, and then nothing more is said. The release
// server cannot play it: it answers every TLS handshake, even on /stall.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(HttpClientTest, AServerThatNeverAnswersTheTlsHandshakeTimesOut) {
  SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/ok";
  http::Client client;
  expectFailed(client.get(url), url, "TLS handshake timeout");
}

TEST_F(HttpClientTest, ServersThatTlsDoesNotTrustAreRefused) {
  struct Case {
    std::string listener;
    std::string host;
    bool trustTestAuthority;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"selfsigned", "127.0.0.1", true, "certificate signed by unknown authority"},
      {"wronghost", "127.0.0.1", true, "certificate is not valid for this host"},
      {"expired", "127.0.0.1", true, "certificate has expired"},
      {"expired", "localhost", true, "certificate has expired"},
      {"tls11", "127.0.0.1", true, "TLS handshake failed"},
      // a valid chain from an authority nobody trusts
      {"https", "127.0.0.1", false, "certificate signed by unknown authority"},
  };
  for (const Case& c : cases) {
    const std::string url = server.url(c.listener, "/ok", c.host);
    SCOPED_TRACE(url);
    ScopedEnvironment trust;
    if (!c.trustTestAuthority) trust.unset("SSL_CERT_FILE");
    server.clearLog();
    http::Client client;
    http::GetResult got = client.get(url);
    expectFailed(got, url, c.cause);
    EXPECT_TRUE(server.requests().empty());
  }
  // The same client settings reach the trusted server.
  http::Client client;
  http::GetResult got = client.get(server.httpsUrl("/ok"));
  EXPECT_EQ(errorText(got.error), "");
}

// ---- proxies ---------------------------------------------------------------

TEST_F(HttpClientTest, HttpProxyFromTheEnvironmentCarriesPlainRequests) {
  const std::string proxy = server.url("proxy");
  const std::string dead = "http://127.0.0.1:1";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> variables;
    bool proxied;
  };
  const std::vector<Case> cases = {
      {"upper case", {{"HTTP_PROXY", proxy}}, true},
      {"lower case", {{"http_proxy", proxy}}, true},
      {"upper before lower", {{"HTTP_PROXY", proxy}, {"http_proxy", dead}}, true},
      {"host without scheme", {{"HTTP_PROXY", "127.0.0.1:" + std::to_string(server.port("proxy"))}}, true},
      {"NO_PROXY for another host", {{"HTTP_PROXY", proxy}, {"NO_PROXY", "other.test"}}, true},
      {"NO_PROXY names it", {{"HTTP_PROXY", proxy}, {"NO_PROXY", "release.test"}}, false},
      {"no_proxy names it", {{"HTTP_PROXY", proxy}, {"no_proxy", "other.test,release.test"}}, false},
      {"NO_PROXY domain", {{"HTTP_PROXY", proxy}, {"NO_PROXY", ".test"}}, false},
      {"NO_PROXY star", {{"HTTP_PROXY", proxy}, {"NO_PROXY", "*"}}, false},
      {"only HTTPS_PROXY", {{"HTTPS_PROXY", proxy}}, false},
      {"none", {}, false},
  };
  const std::string url = "http://release.test/echo-headers";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearLog();
    ScopedEnvironment variables;
    for (const auto& [name, value] : c.variables) variables.set(name, value);
    http::Client client;
    http::GetResult got = client.get(url);
    const std::vector<LoggedRequest> logged = server.requests("proxy");
    if (c.proxied) {
      ASSERT_EQ(errorText(got.error), "");
      EXPECT_EQ(got.response->status(), 200);
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(logged[0].method, "GET");
      EXPECT_EQ(logged[0].target, url);
      EXPECT_EQ(logged[0].header("User-Agent").value_or(""), "Quorla-Updater/1.1");
    } else {
      // Reached directly, the name does not resolve.
      expectFailed(got, url, "no such host");
      EXPECT_TRUE(logged.empty());
    }
  }
}

TEST_F(HttpClientTest, HttpsProxyFromTheEnvironmentTunnelsToTheServer) {
  // release.test is one of the names in the server's certificate.
  const std::string proxy = server.url("proxy");
  const std::string dead = "http://127.0.0.1:1";
  const std::string authority = "release.test:" + std::to_string(server.port("https"));
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> variables;
    bool proxied;
  };
  const std::vector<Case> cases = {
      {"upper case", {{"HTTPS_PROXY", proxy}, {"HTTP_PROXY", dead}}, true},
      {"lower case", {{"https_proxy", proxy}, {"HTTP_PROXY", dead}}, true},
      {"upper before lower", {{"HTTPS_PROXY", proxy}, {"https_proxy", dead}}, true},
      {"NO_PROXY names it", {{"HTTPS_PROXY", proxy}, {"NO_PROXY", "release.test"}}, false},
      {"only HTTP_PROXY", {{"HTTP_PROXY", proxy}}, false},
  };
  const std::string url = "https://" + authority + "/echo-headers";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearLog();
    ScopedEnvironment variables;
    for (const auto& [name, value] : c.variables) variables.set(name, value);
    http::Client client;
    http::GetResult got = client.get(url);
    if (c.proxied) {
      ASSERT_EQ(errorText(got.error), "");
      EXPECT_EQ(got.response->status(), 200);
      const LoggedRequest tunnel = onlyRequest("proxy");
      EXPECT_EQ(tunnel.method, "CONNECT");
      EXPECT_EQ(tunnel.target, authority);
      const LoggedRequest request = onlyRequest("https");
      EXPECT_EQ(request.target, "/echo-headers");
      EXPECT_EQ(request.protocol, "HTTP/2");
    } else {
      expectFailed(got, url, "no such host");
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

TEST_F(HttpClientTest, AProxyThatRefusesOrIsDownFailsTheRequest) {
  const std::string url = "https://release.test:" + std::to_string(server.port("https")) + "/echo-headers";
  struct Case {
    std::string proxy;
    std::size_t connects;  // tunnels asked of the plain listener
    std::string cause;
  };
  const Case cases[] = {
      // no proxy: it answers CONNECT with an error status
      {server.httpUrl(""), 1, "proxy refused the connection (404)"},
      {"http://127.0.0.1:1", 0, "proxy: connection refused"},  // nobody there
      {"http://proxy.test:3128", 0, "proxy: no such host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    server.clearLog();
    ScopedEnvironment variables;
    variables.set("HTTPS_PROXY", c.proxy);
    http::Client client;
    http::GetResult got = client.get(url);
    expectFailed(got, url, c.cause);
    EXPECT_TRUE(server.requests("https").empty());
    const std::vector<LoggedRequest> asked = server.requests("http");
    EXPECT_EQ(asked.size(), c.connects);
    for (const LoggedRequest& request : asked) EXPECT_EQ(request.method, "CONNECT");
  }
}

TEST_F(HttpClientTest, LoopbackAddressesNeverGoThroughTheProxy) {
  ScopedEnvironment variables;
  variables.set("HTTP_PROXY", server.url("proxy"));
  variables.set("HTTPS_PROXY", server.url("proxy"));
  // 0x7f%2e1 reads as 127.0.0.1 once curl has decoded it.
  for (const std::string& url : {server.httpUrl("/ok"), server.url("http", "/ok", "localhost"),
                                 server.url("http", "/ok", "0x7f%2e1"), server.httpsUrl("/ok"),
                                 server.localhostUrl("/ok")}) {
    SCOPED_TRACE(url);
    server.clearLog();
    http::Client client;
    http::GetResult got = client.get(url);
    ASSERT_EQ(errorText(got.error), "");
    EXPECT_EQ(readAll(*got.response).data, "ok\n");
    EXPECT_TRUE(server.requests("proxy").empty());
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(HttpClientTest, ProxiesAreReadAtTheFirstRequestOnly) {
  const std::string url = "http://release.test/ok";
  {
    // Set after the first request: not seen.
    server.clearLog();
    ScopedEnvironment variables;
    http::Client client;
    ASSERT_EQ(errorText(client.get(server.httpUrl("/ok")).error), "");
    variables.set("HTTP_PROXY", server.url("proxy"));
    http::GetResult got = client.get(url);
    EXPECT_TRUE(got.error);
    EXPECT_TRUE(server.requests("proxy").empty());
  }
  {
    // Removed after the first request: still used.
    server.clearLog();
    ScopedEnvironment variables;
    variables.set("HTTP_PROXY", server.url("proxy"));
    http::Client client;
    ASSERT_EQ(errorText(client.get(server.httpUrl("/ok")).error), "");
    variables.unset("HTTP_PROXY");
    http::GetResult got = client.get(url);
    EXPECT_EQ(errorText(got.error), "");
    EXPECT_EQ(server.requests("proxy").size(), 1u);
  }
}

// ---- which proxy a request takes --------------------------------------------

http::Address address(const std::string& scheme, const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return {scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/x", scheme, host, port};
}
http::Address https(const std::string& host) { return address("https", host, 443); }
http::Address plain(const std::string& host) { return address("http", host, 80); }

// A setup script that gives one answer and notes what it was asked.
struct FakeScript {
  http::ScriptAnswer answer;
  std::vector<std::string> asked;
  http::ScriptLookup lookup() {
    return [this](const std::string& url) {
      asked.push_back(url);
      return answer;
    };
  }
};

http::ScriptAnswer scriptSays(http::ScriptAnswer::Kind kind, const std::string& proxies = "") {
  return {kind, proxies, ""};
}

TEST(ProxyChoice, VariablesFirstThenTheSystemAndLoopbackAlwaysDirect) {
  using Kind = http::ScriptAnswer::Kind;
  const http::ProxyVariables none;
  const http::SystemProxySettings noSystem;
  auto fixed = [](const std::string& proxy, const std::string& bypass = "") {
    return http::SystemProxySettings{false, "", proxy, bypass};
  };
  auto script = [](const std::string& proxy = "", const std::string& bypass = "") {
    return http::SystemProxySettings{false, "http://127.0.0.1:9/proxy.pac", proxy, bypass};
  };
  auto detected = [](const std::string& proxy = "") { return http::SystemProxySettings{true, "", proxy, ""}; };
  struct Case {
    std::string name;
    http::ProxyVariables variables;
    http::SystemProxySettings system;
    http::ScriptAnswer answer;
    http::Address target;
    std::string proxy;                // "" for direct
    std::vector<std::string> asked;  // what the script was asked
  };
  const Case cases[] = {
      {"nothing set", none, noSystem, {}, https("release.test"), "", {}},
      // the system's fixed proxy and its bypass list
      {"one proxy for all", none, fixed("sys:3128"), {}, https("release.test"), "http://sys:3128", {}},
      {"one proxy, plain http", none, fixed("sys:3128"), {}, plain("release.test"), "http://sys:3128", {}},
      {"per scheme, https", none, fixed("http=hp:1;https=sp:2"), {}, https("release.test"), "http://sp:2", {}},
      {"per scheme, http", none, fixed("http=hp:1; https=sp:2"), {}, plain("release.test"), "http://hp:1", {}},
      {"no entry for https", none, fixed("http=hp:1;ftp=fp:3"), {}, https("release.test"), "", {}},
      {"scheme entry before the general one", none, fixed("all:9 https=sp:2"), {}, https("a.test"), "http://sp:2", {}},
      {"no port: the system's 80", none, fixed("sys"), {}, https("release.test"), "http://sys:80", {}},
      {"proxy address with a scheme", none, fixed("https=http://sp:8080/"), {}, https("a.test"), "http://sp:8080", {}},
      {"bypass names it", none, fixed("sys:3128", "other.test;release.test"), {}, https("release.test"), "", {}},
      {"bypass letter case", none, fixed("sys:3128", "Release.TEST"), {}, https("release.test"), "", {}},
      {"bypass wildcard", none, fixed("sys:3128", "*.corp.example"), {}, https("dl.corp.example"), "", {}},
      {"bypass wildcard, not the domain itself", none, fixed("sys:3128", "*.corp.example"), {},
       https("corp.example"), "http://sys:3128", {}},
      {"bypass address wildcard", none, fixed("sys:3128", "10.*"), {}, https("10.1.2.3"), "", {}},
      {"bypass <local>, dotless name", none, fixed("sys:3128", "<local>"), {}, https("intranet"), "", {}},
      {"bypass <local>, dotted name", none, fixed("sys:3128", "<local>"), {}, https("release.test"),
       "http://sys:3128", {}},
      {"bypass <local>, address", none, fixed("sys:3128", "<local>"), {}, https("10.1.2.3"), "http://sys:3128", {}},
      {"bypass for another scheme", none, fixed("sys:3128", "http://release.test"), {}, https("release.test"),
       "http://sys:3128", {}},
      {"bypass for this scheme", none, fixed("sys:3128", "https://release.test"), {}, https("release.test"), "", {}},
      {"bypass for another port", none, fixed("sys:3128", "release.test:8443"), {}, https("release.test"),
       "http://sys:3128", {}},
      {"bypass for this port", none, fixed("sys:3128", "release.test:8443"), {}, address("https", "release.test", 8443),
       "", {}},
      {"bypass list with blanks", none, fixed("sys:3128", " a.test;  b.test\trelease.test "), {}, https("release.test"),
       "", {}},
      // the variables come first
      {"HTTPS_PROXY beats the system", {"http://env:1", "", ""}, fixed("sys:3128"), {}, https("release.test"),
       "http://env:1", {}},
      {"HTTP_PROXY beats the system", {"", "http://env:1", ""}, fixed("sys:3128"), {}, plain("release.test"),
       "http://env:1", {}},
      {"HTTP_PROXY is not for https", {"", "http://env:1", ""}, fixed("sys:3128"), {}, https("release.test"),
       "http://sys:3128", {}},
      {"NO_PROXY names it", {"", "", "release.test"}, fixed("sys:3128"), {}, https("release.test"), "", {}},
      {"NO_PROXY names another host", {"", "", "other.test"}, fixed("sys:3128"), {}, https("release.test"),
       "http://sys:3128", {}},
      {"NO_PROXY beats HTTPS_PROXY", {"http://env:1", "", "*"}, fixed("sys:3128"), {}, https("release.test"), "", {}},
      {"variable beats the script", {"http://env:1", "", ""}, script(), scriptSays(Kind::Proxy, "pac:8080"),
       https("release.test"), "http://env:1", {}},
      // loopback: always direct
      {"127.0.0.1", {"http://env:1", "http://env:1", ""}, fixed("sys:3128"), {}, https("127.0.0.1"), "", {}},
      {"127.8.9.10", none, fixed("sys:3128"), {}, plain("127.8.9.10"), "", {}},
      {"localhost", none, fixed("sys:3128"), {}, https("localhost"), "", {}},
      {"::1", none, script(), scriptSays(Kind::Proxy, "pac:8080"), https("::1"), "", {}},
      // the setup script, or automatic detection
      {"script's proxy", none, script(), scriptSays(Kind::Proxy, "pac:8080"), https("release.test"),
       "http://pac:8080", {"https://release.test/"}},
      {"script's first proxy", none, script(), scriptSays(Kind::Proxy, "pac1:1;pac2:2"), plain("release.test"),
       "http://pac1:1", {"http://release.test/"}},
      {"script says DIRECT", none, script("sys:3128"), scriptSays(Kind::Direct), https("release.test"), "",
       {"https://release.test/"}},
      {"script's DIRECT first", none, script("sys:3128"), scriptSays(Kind::Proxy, "DIRECT;pac:8080"),
       https("release.test"), "", {"https://release.test/"}},
      {"no script: the fixed proxy", none, script("sys:3128"), scriptSays(Kind::Unavailable), https("release.test"),
       "http://sys:3128", {"https://release.test/"}},
      {"nothing detected", none, detected(), scriptSays(Kind::Unavailable), https("release.test"), "",
       {"https://release.test/"}},
      {"detected script's proxy", none, detected("sys:3128"), scriptSays(Kind::Proxy, "pac:8080"),
       address("https", "release.test", 8443), "http://pac:8080", {"https://release.test:8443/"}},
      {"the script sees no path, user or password", none, script(), scriptSays(Kind::Direct),
       {"http://user:secret@release.test:8080/repos/x?y=1", "http", "release.test", 8080}, "",
       {"http://release.test:8080/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScript fake{c.answer, {}};
    http::ProxyChooser chooser(c.variables, c.system, fake.lookup());
    EXPECT_EQ(chooser.proxyFor(c.target), c.proxy);
    EXPECT_EQ(fake.asked, c.asked);
  }
}

TEST(ProxyChoice, TheScriptIsAskedForEveryAddressUntilItIsFoundMissing) {
  using Kind = http::ScriptAnswer::Kind;
  const http::SystemProxySettings settings{true, "http://127.0.0.1:9/proxy.pac", "sys:3128", "<local>"};
  {
    // A redirect to another host asks again.
    FakeScript fake{scriptSays(Kind::Proxy, "pac:8080"), {}};
    http::ProxyChooser chooser({}, settings, fake.lookup());
    EXPECT_EQ(chooser.proxyFor(https("api.release.test")), "http://pac:8080");
    EXPECT_EQ(chooser.proxyFor(https("objects.release.test")), "http://pac:8080");
    EXPECT_EQ(fake.asked, (std::vector<std::string>{"https://api.release.test/", "https://objects.release.test/"}));
  }
  {
    // Once missing, the fixed settings serve without asking again.
    FakeScript fake{scriptSays(Kind::Unavailable), {}};
    http::ProxyChooser chooser({}, settings, fake.lookup());
    EXPECT_EQ(chooser.proxyFor(https("api.release.test")), "http://sys:3128");
    EXPECT_EQ(chooser.proxyFor(https("objects.release.test")), "http://sys:3128");
    EXPECT_EQ(chooser.proxyFor(https("intranet")), "");
    EXPECT_EQ(fake.asked, std::vector<std::string>{"https://api.release.test/"});
  }
}

TEST(ProxyChoice, NoProxyListsAsCurlReadsThem) {
  struct Case {
    std::string host;
    std::string list;
    bool named;
  };
  const Case cases[] = {
      {"release.test", "release.test", true},
      {"dl.release.test", "release.test", true},
      {"dl.release.test", ".release.test", true},
      {"release.test", ".release.test", true},
      {"notrelease.test", "release.test", false},
      {"release.test.", "release.test", true},
      {"RELEASE.test", "release.TEST", true},
      {"release.test", "other.test,release.test", true},
      {"release.test", "other.test, release.test", true},
      {"release.test", "other.test release.test", true},
      {"release.test", "other.test", false},
      {"release.test", "*", true},
      {"release.test", "", false},
      {"10.1.2.3", "10.0.0.0/8", true},
      {"11.1.2.3", "10.0.0.0/8", false},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.1.2.4", false},
      {"127.0.0.1", "localhost", false},
      {"::1", "::1", true},
      {"0:0:0:0:0:0:0:1", "::1", true},
      {"2001:db8::5", "2001:db8::/32", true},
      {"2001:db9::5", "2001:db8::/32", false},
      {"::ffff:10.1.2.3", "::ffff:10.1.2.3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " in " + c.list);
    EXPECT_EQ(http::namedInNoProxy(c.host, c.list), c.named);
  }
}

}  // namespace
