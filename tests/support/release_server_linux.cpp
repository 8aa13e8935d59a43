// The release server on Linux: the test authority made with the openssl CLI,
// and the server a child process, ended by a signal.
#include <signal.h>

#include <vector>

#include "support/process.h"
#include "support/release_server.h"

namespace testing_support {

// Holds the child server process; process_ owns it and is empty whenever no server has been
// started or stop() has run.
struct ReleaseServer::ServerProcess {
  Process process;
};

namespace {

// The CLI is run from this fixed path rather than looked up on the PATH.
const char* const kOpenssl = "/usr/bin/openssl";

// Runs the openssl CLI in `folder`; returns its output when it fails.
std::string runOpenssl(const std::string& folder, std::vector<std::string> args) {
  // The program path goes first so that the vector becomes the child's full argv.
  args.insert(args.begin(), kOpenssl);
  // The CLI's output goes to a file in the working folder, and it is read back only when the
  // status is non-zero.
  const std::string output = folder + "/openssl.out";
  ProcessOptions options;
  options.workingDirectory = folder;
  options.outputFile = output;
  Process process(args, options);
  const int status = process.wait(60);
  if (status == 0) return "";
  std::string command;
  for (const auto& arg : args) command += arg + " ";
  // A failure reads like "/usr/bin/openssl req -x509 ... -> status 1:" followed by the CLI's
  // output, so the caller can report it as it stands.
  return command + "-> status " + std::to_string(status) + ":\n" + readFile(output);
}

// Each key is a fresh P-256 EC key, and -nodes leaves it unencrypted so that the server can load
// it without a passphrase.
const std::vector<std::string> kNewKey = {"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};

// `a` is taken by value so that it can be extended and returned without changing the caller's
// vector.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// The output paths are filled in before any step runs, so they are set even when a step fails. The
// result is "" on success, or else the message of the first failing openssl step.
std::string makeTestCertificates(const std::string& folder, TestCertificates& out) {
  const auto at = [&](const std::string& name) { return folder + "/" + name; };
  out.caFile = at("ca.pem");
  out.serverCert = at("server.pem");
  out.serverKey = at("server.key");
  out.expiredCert = at("expired.pem");
  // The expired certificate is issued from server.csr, so its key is server.key.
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
  // `openssl ca` reads the next serial from this file and records each certificate it issues in
  // the empty index.txt.
  writeFile(at("serial"), "1000\n");
  // The paths are absolute through `at`. The policy requires only a commonName, and unique_subject
  // = no lets subjects repeat.
  writeFile(at("ca.cnf"),
            "[ ca ]\ndefault_ca = test_ca\n[ test_ca ]\n"
            "database = " + at("index.txt") + "\nnew_certs_dir = " + folder +
            "\ncertificate = " + out.caFile + "\nprivate_key = " + at("ca.key") +
            "\nserial = " + at("serial") +
            "\ndefault_md = sha256\npolicy = policy_any\nunique_subject = no\n"
            "[ policy_any ]\ncommonName = supplied\n");

  // The order matters: the CA comes first because later steps sign with ca.pem and ca.key, and
  // server.csr must exist before both the x509 step and the ca step that read it.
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
  // The run stops at the first failure, so the files of later steps are never made.
  for (const auto& step : steps) {
    std::string failure = runOpenssl(folder, step);
    if (!failure.empty()) return failure;
  }
  return "";
}

// The certificates go under dir_/certs and are remade on each start. If making them fails, no
// server is launched and the openssl message is returned.
std::string ReleaseServer::start(const ReleaseServerOptions& options, const std::string& portsFile) {
  std::string failure = makeTestCertificates(dir_ / "certs", certificates_);
  if (!failure.empty()) return failure;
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
  // HTTP/2 is on unless the options turn it off.
  if (!options.http2) args.push_back("--no-h2");
  if (!options.assetQuery.empty()) {
    args.push_back("--asset-query");
    args.push_back(options.assetQuery);
  }
  ProcessOptions processOptions;
  processOptions.outputFile = dir_ / "server.out";
  // The result is "" once the child is launched, without waiting for it to be ready. Replacing
  // process_ destroys any earlier ServerProcess.
  process_.reset(new ServerProcess{Process(args, processOptions)});
  return "";
}

// This is false before start and after stop, because process_ is then empty.
bool ReleaseServer::running() const { return process_ && process_->process.running(); }

// Stopping is a no-op when no server was started. Otherwise the child gets SIGTERM and a bounded
// wait before its Process is released.
void ReleaseServer::stop() {
  if (!process_) return;
  process_->process.signal(SIGTERM);
  process_->process.wait(10);
  process_.reset();
}

}  // namespace testing_support
