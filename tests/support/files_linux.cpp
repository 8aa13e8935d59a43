// The Linux side of the file helpers: descriptors seen through /proc/self/fd,
// and OpenSSL's SHA-256.
#include "support/files.h"

#include "support/process.h"

#include <openssl/evp.h>

#include <filesystem>
#include <system_error>

namespace testing_support {

namespace fs = std::filesystem;

// Probes by running a shell in a private mount namespace that mounts a 64 KiB tmpfs on a fresh
// folder, passed to the shell as $0; the mount ends with that namespace. Only exit status 0 counts
// as able: a failed mount, a missing unshare, or a probe still running after 10 seconds (wait
// returns -1) all mean no.
bool canMountTmpfs() {
  TempDir dir;
  Process probe({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                 "mount -t tmpfs -o size=65536 quorla-probe \"$0\"", dir.path()},
                ProcessOptions{});
  return probe.wait(10) == 0;
}

bool isHeldOpen(const std::string& path) {
  std::error_code error;
  // Canonical so the path matches what the descriptor links in /proc/self/fd resolve to; a missing
  // file is never held.
  const fs::path file = fs::canonical(path, error);
  if (error) return false;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    // A link that cannot be read yields an empty path, which never matches.
    if (fs::read_symlink(entry.path(), unreadable) == file) return true;
  }
  return false;
}

int openDescriptorCount() {
  int count = 0;
  // The count includes the descriptor this iteration holds on /proc/self/fd.
  for (auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

std::string sha256Digest(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace testing_support
