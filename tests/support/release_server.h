#pragma once
// The local release server (tests/release_server.py) as a test fixture: a
// private certificate authority made with the openssl CLI, the server as a
// child process on free 127.0.0.1 ports, its base addresses and its request
// log. The paths it answers are listed at the top of the script.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/environment.h"
#include "support/files.h"

namespace testing_support {

// The latest-release path of the repository, as the server answers it.
extern const char* const kReleasePath;

struct TestCertificates {
  std::string caFile;                         // the authority tests trust
  std::string serverCert, serverKey;          // 127.0.0.1, localhost, release.test
  std::string expiredCert, expiredKey;        // same names, from the CA, expired in 2021
  std::string wrongHostCert, wrongHostKey;    // from the CA, for other.test only
  std::string selfSignedCert, selfSignedKey;  // 127.0.0.1 and localhost, signed by itself
};

// Makes the authority and the certificates in `folder`. Returns an empty text
// on success, else what failed with the openssl output. Linux only.
std::string makeTestCertificates(const std::string& folder, TestCertificates& out);

struct ReleaseServerOptions {
  bool http2 = true;       // false: the https listener offers http/1.1 only
  std::string assetQuery;  // appended to every browser_download_url
};

struct LoggedRequest {
  std::string listener;  // "http", "https", "https_h1", "proxy", ...
  std::string method;
  std::string target;    // as sent: origin-form, absolute-form or host:port
  std::string path;
  std::string protocol;  // "HTTP/1.1" or "HTTP/2"
  std::vector<std::pair<std::string, std::string>> headers;

  // The values of a header, its name compared without regard to case.
  std::vector<std::string> headerValues(const std::string& name) const;
  // The one value of a header; nullopt when it is absent.
  std::optional<std::string> header(const std::string& name) const;
};

class ReleaseServer {
 public:
  explicit ReleaseServer(const ReleaseServerOptions& options = {});
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // Empty when the server is up; else why it is not.
  const std::string& startError() const { return startError_; }

  // The port of a listener: "http", "https" (h2 and http/1.1), "https_h1"
  // (http/1.1 only), "https_h2" (h2 only), "tls11", "expired", "wronghost",
  // "selfsigned", "proxy".
  int port(const std::string& listener) const;
  // scheme://host:port + path; the scheme is http for "http" and "proxy".
  std::string url(const std::string& listener, const std::string& path = "",
                  const std::string& host = "127.0.0.1") const;
  std::string httpUrl(const std::string& path = "") const { return url("http", path); }
  std::string httpsUrl(const std::string& path = "") const { return url("https", path); }
  std::string localhostUrl(const std::string& path = "") const {
    return url("https", path, "localhost");
  }

  const TestCertificates& certificates() const { return certificates_; }
  // Points the HTTPS client at the test authority for the scope of `env`.
  void trustTestAuthority(ScopedEnvironment& env) const;

  // Files here are the release's assets (/download/<name>); files in the JSON
  // folder are answered at /json/<name>. Both are read at each request.
  std::string releaseDir() const { return dir_ / "release"; }
  std::string jsonDir() const { return dir_ / "json"; }

  // The requests received so far, of one listener or (empty) of all.
  std::vector<LoggedRequest> requests(const std::string& listener = "") const;
  void clearLog();

  void stop();

 private:
  // Per platform (release_server_linux.cpp, _win32.cpp): the certificates and
  // the server's process, started to write its ports to `portsFile`; an
  // empty text, or why it did not start.
  struct ServerProcess;
  std::string start(const ReleaseServerOptions& options, const std::string& portsFile);
  bool running() const;

  TempDir dir_;
  TestCertificates certificates_;
  std::shared_ptr<ServerProcess> process_;  // shared: its deleter comes from the platform's file
  std::vector<std::pair<std::string, int>> ports_;
  std::string startError_;
};

// `text` with ":<port>" written ":PORT", for comparing a message with a
// pattern that does not know the port a server was given.
std::string maskPort(std::string text, int port);

// The first n bytes of the server's line pattern (/bytes/<n>).
std::string patternBytes(std::size_t n);
// Percent-encodes all but the unreserved characters, for a query value.
std::string urlEncode(std::string_view text);
// Base64 with the URL-safe alphabet and no padding, for /body?b64=.
std::string base64Url(std::string_view bytes);

}  // namespace testing_support
