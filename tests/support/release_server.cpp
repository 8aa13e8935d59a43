#include "support/release_server.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <strings.h>
#include <thread>

namespace testing_support {

const char* const kReleasePath = "/repos/dorvak/quorla/releases/latest";

namespace {

const char* const kOpenssl = "/usr/bin/openssl";

// Runs the openssl CLI in `folder`; returns its output when it fails.
std::string runOpenssl(const std::string& folder, std::vector<std::string> args) {
  args.insert(args.begin(), kOpenssl);
  const std::string output = folder + "/openssl.out";
  ProcessOptions options;
  options.workingDirectory = folder;
  options.outputFile = output;
  Process process(args, options);
  const int status = process.wait(60);
  if (status == 0) return "";
  std::string command;
  for (const auto& arg : args) command += arg + " ";
  return command + "-> status " + std::to_string(status) + ":\n" + readFile(output);
}

const std::vector<std::string> kNewKey = {"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

std::string makeTestCertificates(const std::string& folder, TestCertificates& out) {
  const auto at = [&](const std::string& name) { return folder + "/" + name; };
  out.caFile = at("ca.pem");
  out.serverCert = at("server.pem");
  out.serverKey = at("server.key");
  out.expiredCert = at("expired.pem");
  out.expiredKey = at("server.key");
  out.wrongHostCert = at("wronghost.pem");
  out.wrongHostKey = at("wronghost.key");
  out.selfSignedCert = at("selfsigned.pem");
  out.selfSignedKey = at("selfsigned.key");

  writeFile(at("server.ext"),
            "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:release.test\n"
            "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=serverAuth\n");
  writeFile(at("wronghost.ext"),
            "subjectAltName=DNS:other.test\nbasicConstraints=CA:FALSE\n"
            "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
  // `openssl ca` is the one that takes explicit dates, for the expired one.
  writeFile(at("index.txt"), "");
  writeFile(at("serial"), "1000\n");
  writeFile(at("ca.cnf"),
            "[ ca ]\ndefault_ca = test_ca\n[ test_ca ]\n"
            "database = " + at("index.txt") + "\nnew_certs_dir = " + folder +
            "\ncertificate = " + out.caFile + "\nprivate_key = " + at("ca.key") +
            "\nserial = " + at("serial") +
            "\ndefault_md = sha256\npolicy = policy_any\nunique_subject = no\n"
            "[ policy_any ]\ncommonName = supplied\n");

  const std::vector<std::vector<std::string>> steps = {
      concat({"req", "-x509"}, concat(kNewKey, {"-keyout", "ca.key", "-out", "ca.pem", "-days",
                                                "3650", "-subj", "/CN=Quorla Test CA", "-addext",
                                                "basicConstraints=critical,CA:TRUE", "-addext",
                                                "keyUsage=critical,keyCertSign,cRLSign"})),
      concat({"req", "-new"},
             concat(kNewKey, {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"})),
      {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "2",
       "-days", "825", "-extfile", "server.ext", "-out", "server.pem"},
      {"ca", "-batch", "-config", "ca.cnf", "-in", "server.csr", "-out", "expired.pem", "-startdate",
       "20200101000000Z", "-enddate", "20210101000000Z", "-extfile", "server.ext", "-notext"},
      concat({"req", "-new"}, concat(kNewKey, {"-keyout", "wronghost.key", "-out", "wronghost.csr",
                                               "-subj", "/CN=other.test"})),
      {"x509", "-req", "-in", "wronghost.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial",
       "3", "-days", "825", "-extfile", "wronghost.ext", "-out", "wronghost.pem"},
      concat({"req", "-x509"},
             concat(kNewKey, {"-keyout", "selfsigned.key", "-out", "selfsigned.pem", "-days", "825",
                              "-subj", "/CN=127.0.0.1", "-addext",
                              "subjectAltName=IP:127.0.0.1,DNS:localhost"})),
  };
  for (const auto& step : steps) {
    std::string failure = runOpenssl(folder, step);
    if (!failure.empty()) return failure;
  }
  return "";
}

std::vector<std::string> LoggedRequest::headerValues(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) values.push_back(value);
  return values;
}

std::optional<std::string> LoggedRequest::header(const std::string& name) const {
  std::vector<std::string> values = headerValues(name);
  if (values.empty()) return std::nullopt;
  return values.front();
}

ReleaseServer::ReleaseServer(const ReleaseServerOptions& options) {
  const std::string certs = dir_ / "certs";
  mkdir(certs.c_str(), 0755);
  mkdir(releaseDir().c_str(), 0755);
  mkdir(jsonDir().c_str(), 0755);
  startError_ = makeTestCertificates(certs, certificates_);
  if (!startError_.empty()) return;

  const std::string portsFile = dir_ / "ports.json";
  std::vector<std::string> args = {
      QUORLA_TEST_PYTHON, sourcePath("tests/release_server.py"),
      "--ports-file", portsFile,
      "--log", dir_ / "requests.log",
      "--release-dir", releaseDir(),
      "--json-dir", jsonDir(),
      "--cert", certificates_.serverCert, "--key", certificates_.serverKey,
      "--tls11",
      "--expired-cert", certificates_.expiredCert, "--expired-key", certificates_.expiredKey,
      "--wronghost-cert", certificates_.wrongHostCert, "--wronghost-key", certificates_.wrongHostKey,
      "--selfsigned-cert", certificates_.selfSignedCert,
      "--selfsigned-key", certificates_.selfSignedKey,
      "--proxy", "--exit-with-parent"};
  if (!options.http2) args.push_back("--no-h2");
  if (!options.assetQuery.empty()) {
    args.push_back("--asset-query");
    args.push_back(options.assetQuery);
  }
  ProcessOptions processOptions;
  processOptions.outputFile = dir_ / "server.out";
  process_ = std::make_unique<Process>(args, processOptions);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!exists(portsFile)) {
    if (!process_->running()) {
      startError_ = "the release server ended: " + readFile(dir_ / "server.out");
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      startError_ = "the release server did not report its ports: " + readFile(dir_ / "server.out");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const nlohmann::json ports = nlohmann::json::parse(readFile(portsFile), nullptr, false);
  if (!ports.is_object()) {
    startError_ = "unreadable ports file: " + readFile(portsFile);
    return;
  }
  for (const auto& [name, value] : ports.items()) ports_.emplace_back(name, value.get<int>());
}

ReleaseServer::~ReleaseServer() { stop(); }

void ReleaseServer::stop() {
  if (!process_) return;
  process_->signal(SIGTERM);
  process_->wait(10);
  process_.reset();
}

int ReleaseServer::port(const std::string& listener) const {
  for (const auto& [name, value] : ports_)
    if (name == listener) return value;
  return 0;
}

std::string ReleaseServer::url(const std::string& listener, const std::string& path,
                               const std::string& host) const {
  const bool plain = listener == "http" || listener == "proxy";
  return std::string(plain ? "http" : "https") + "://" + host + ":" +
         std::to_string(port(listener)) + path;
}

void ReleaseServer::trustTestAuthority(ScopedEnvironment& env) const {
  env.set("SSL_CERT_FILE", certificates_.caFile);
  env.unset("SSL_CERT_DIR");
}

std::vector<LoggedRequest> ReleaseServer::requests(const std::string& listener) const {
  std::vector<LoggedRequest> out;
  std::istringstream lines(readFile(dir_ / "requests.log"));
  std::string line;
  while (std::getline(lines, line)) {
    const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_object()) continue;
    LoggedRequest request;
    request.listener = entry.value("listener", "");
    if (!listener.empty() && request.listener != listener) continue;
    request.method = entry.value("method", "");
    request.target = entry.value("target", "");
    request.path = entry.value("path", "");
    request.protocol = entry.value("protocol", "");
    for (const auto& pair : entry["headers"])
      request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    out.push_back(std::move(request));
  }
  return out;
}

void ReleaseServer::clearLog() {
  // The server opens the log for appending at each line, so truncating is safe.
  std::ofstream(dir_ / "requests.log", std::ios::trunc);
}

std::string maskPort(std::string text, int port) {
  const std::string written = ":" + std::to_string(port);
  for (std::size_t at; (at = text.find(written)) != std::string::npos;) text.replace(at, written.size(), ":PORT");
  return text;
}

std::string patternBytes(std::size_t n) {
  std::string out;
  out.reserve(n + 16);
  char line[32];
  for (std::size_t i = 0; out.size() < n; ++i) {
    std::snprintf(line, sizeof line, "%015zu\n", i);
    out += line;
  }
  out.resize(n);
  return out;
}

std::string urlEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string base64Url(std::string_view bytes) {
  static const char* alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
  }
  return out;
}

}  // namespace testing_support
