/*
 * Runs the local release server for a test. The constructor makes the certificate, release and
 * JSON folders, starts the platform's server process, then waits up to 30 seconds for the ports
 * file it writes and reads from it a port for each listener name. URLs are built from those ports.
 * requests() rereads the server's request log, one JSON object per line, on every call. Free
 * helpers build the texts that tests compare with the server's answers.
 */
#include "support/release_server.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "system/characters.h"

namespace testing_support {

const char* const kReleasePath = "/repos/dorvak/quorla/releases/latest";

std::vector<std::string> LoggedRequest::headerValues(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers)
    if (sys::equalsIgnoringAsciiCase(key, name)) values.push_back(value);
  return values;
}

std::optional<std::string> LoggedRequest::header(const std::string& name) const {
  std::vector<std::string> values = headerValues(name);
  if (values.empty()) return std::nullopt;
  // The first of several values.
  return values.front();
}

ReleaseServer::ReleaseServer(const ReleaseServerOptions& options) {
  // The folders exist before the server starts, which reads from them.
  makeFolder(dir_ / "certs");
  makeFolder(releaseDir());
  makeFolder(jsonDir());
  const std::string portsFile = dir_ / "ports.json";
  startError_ = start(options, portsFile);
  // After a failed start ports_ stays empty, so every port() is 0.
  if (!startError_.empty()) return;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!exists(portsFile)) {
    // Checked before the deadline, so a server that crashed is reported at once with its output.
    if (!running()) {
      startError_ = "the release server ended: " + readFile(dir_ / "server.out");
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      startError_ = "the release server did not report its ports: " + readFile(dir_ / "server.out");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Parsing without exceptions gives a discarded value on bad text, which is not an object.
  const nlohmann::json ports = nlohmann::json::parse(readFile(portsFile), nullptr, false);
  if (!ports.is_object()) {
    startError_ = "unreadable ports file: " + readFile(portsFile);
    return;
  }
  // A port value that is not a number makes get<int> throw.
  for (const auto& [name, value] : ports.items()) ports_.emplace_back(name, value.get<int>());
}

ReleaseServer::~ReleaseServer() { stop(); }

int ReleaseServer::port(const std::string& listener) const {
  for (const auto& [name, value] : ports_)
    if (name == listener) return value;
  // An unknown listener gives 0, and url() then writes ":0".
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
  // The certificate folder is unset so that only the test authority's file is consulted.
  env.unset("SSL_CERT_DIR");
}

std::vector<LoggedRequest> ReleaseServer::requests(const std::string& listener) const {
  std::vector<LoggedRequest> out;
  // A missing log reads as empty and gives no requests.
  std::istringstream lines(readFile(dir_ / "requests.log"));
  std::string line;
  while (std::getline(lines, line)) {
    const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    // Lines that do not parse, such as a half-written last line, are skipped.
    if (!entry.is_object()) continue;
    LoggedRequest request;
    request.listener = entry.value("listener", "");
    if (!listener.empty() && request.listener != listener) continue;
    request.method = entry.value("method", "");
    request.target = entry.value("target", "");
    request.path = entry.value("path", "");
    request.protocol = entry.value("protocol", "");
    // Headers are logged as [name, value] arrays, in the order received.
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
    // Each line is 16 bytes, a 15-digit zero-padded index and a newline; n = 20 gives
    // "000000000000000\n0000". The reserve covers the last line's overshoot before the cut.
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
    // Only letters, digits and "-_.~" pass; a space becomes %20 and "/" becomes %2F.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble is written first, then the low one.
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
  // Each full group of three bytes becomes four characters.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // A remainder of one byte gives two characters and two bytes give three, with no "=": "a" gives
  // "YQ", "ab" gives "YWI".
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
