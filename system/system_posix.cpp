// The system layer on POSIX (Linux, glibc): plain descriptors, posix_spawn,
// locale-independent error texts, OpenSSL for SHA-256.
#include "system/system.h"
#include "system/system_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <wctype.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace sys {

namespace {

// Error texts are always the English ones, whatever locale the GUI toolkit
// or a library may have switched the process to.
locale_t englishMessages() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

// strerror_r comes in two flavours; accept either.
[[maybe_unused]] const char* pickMessage(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* pickMessage(const char* result, const char*) { return result; }

int descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

std::string reason(long code) {
  const int number = static_cast<int>(code);
  std::string text;
  if (locale_t locale = englishMessages()) {
    if (const char* message = strerror_l(number, locale)) text = message;
  }
  if (text.empty()) {
    char buffer[256] = {};
    const char* message = pickMessage(strerror_r(number, buffer, sizeof buffer), buffer);
    text = message ? message : "Unknown error " + std::to_string(code);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// --- File -------------------------------------------------------------------

struct FileAccess {
  static File make(std::string path, int fd) {
    File file;
    file.path_ = std::move(path);
    file.handle_ = fd;
    return file;
  }
};

File::File(File&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(descriptor(handle_));
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() {
  if (handle_ >= 0) ::close(descriptor(handle_));
}

bool File::isOpen() const { return handle_ >= 0; }

ReadResult File::read(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(descriptor(handle_), buffer, size);
    if (got >= 0) return {static_cast<std::size_t>(got), {}};
    if (errno != EINTR) return {0, fail(fileErrorText("read", path_, errno))};
  }
}

MaybeError File::write(const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(descriptor(handle_), next, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(fileErrorText("write", path_, errno));
    }
    if (put == 0) return fail("short write");
    next += put;
    size -= static_cast<std::size_t>(put);
  }
  return {};
}

MaybeError File::sync() {
  // A failed flush means the data did not reach the disk: it is a failed write.
  while (::fsync(descriptor(handle_)) != 0) {
    if (errno != EINTR) return fail(fileErrorText("write", path_, errno));
  }
  return {};
}

MaybeError File::close() {
  if (handle_ < 0) return {};
  const int fd = descriptor(handle_);
  handle_ = -1;
  // On Linux the descriptor is gone even when close reports EINTR: never retry.
  if (::close(fd) != 0 && errno != EINTR) return fail(fileErrorText("close", path_, errno));
  return {};
}

OpenResult openFile(const std::string& path, OpenMode mode, unsigned permissions) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::CreateReadWrite: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case OpenMode::CreateWriteOnly: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(permissions));
  } while (fd < 0 && errno == EINTR);
  OpenResult result;
  if (fd < 0) {
    result.error = fail(fileErrorText("open", path, errno));
    return result;
  }
  result.file = FileAccess::make(path, fd);
  return result;
}

std::int64_t File::size() const {
  struct stat info;
  if (!isOpen() || ::fstat(static_cast<int>(handle_), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

void platform::reserveForContent(std::string& buffer, std::size_t size) {
  buffer.reserve(size);
  // Huge pages where the system offers them: filling a large buffer page by
  // page costs more than reading the file.
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = start + size;
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

// --- Folders ----------------------------------------------------------------

namespace {

bool isDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Removes everything inside the open folder `fd`, never following a link.
void removeContents(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    names.emplace_back(name);
  }
  for (const std::string& name : names) {
    if (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    const int child = ::openat(fd, name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    removeContents(child);
    ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(dir);  // closes fd too
}

std::string parentFolder(const std::string& path) {
  std::string::size_type end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;  // "a/b/" names "a/b"
  const std::string::size_type slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  std::string::size_type cut = slash;
  while (cut > 0 && path[cut - 1] == '/') --cut;
  return cut == 0 ? "/" : path.substr(0, cut);
}

}  // namespace

bool makeDirectories(const std::string& path, unsigned permissions) {
  if (path.empty()) return false;
  if (isDirectory(path)) return true;
  // Each prefix that ends before a '/' is a parent; the path itself comes last.
  for (std::string::size_type i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (path[i - 1] == '/') continue;
    const std::string prefix = path.substr(0, i);
    if (::mkdir(prefix.c_str(), static_cast<mode_t>(permissions)) != 0 && errno != EEXIST) {
      break;  // the check below tells
    }
  }
  return isDirectory(path);
}

void removeAll(const std::string& path) {
  if (path.empty()) return;
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  removeContents(fd);
  ::rmdir(path.c_str());
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

MaybeError replaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    // An empty folder in the way gives way; anything else is reported.
    const bool retried = error == EISDIR && ::rmdir(to.c_str()) == 0 &&
                         ::rename(from.c_str(), to.c_str()) == 0;
    if (!retried) return fail("replace " + to + ": " + reason(error));
  }
  // Make the new name durable; the rename itself has happened either way.
  const int folder = ::open(parentFolder(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return {};
}

std::string joinPath(const std::string& folder, const std::string& name) {
  std::string joined;
  if (folder.empty()) {
    joined = name;
  } else if (name.empty()) {
    joined = folder;
  } else {
    joined = folder + "/" + name;
  }
  if (joined.empty()) return joined;

  // Lexical clean: no empty or "." elements, ".." eats the element before it.
  const bool rooted = joined[0] == '/';
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start <= joined.size()) {
    std::string::size_type slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    const std::string part = joined.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;  // nothing above the root
    }
    parts.push_back(part);
  }
  std::string cleaned = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) cleaned += '/';
    cleaned += parts[i];
  }
  return cleaned.empty() ? "." : cleaned;
}

// --- Processes --------------------------------------------------------------

bool startProcess(const std::string& path) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }

  bool prepared =
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;

  // The new program starts with nothing blocked and every signal at its
  // default, whatever this process ignores (SIGPIPE) or blocks in this thread.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  prepared = prepared && posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
             posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
             posix_spawnattr_setflags(&attributes,
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

  int result = -1;
  if (prepared) {
    std::string program = path;  // argv wants non-const strings
    char* argv[] = {program.data(), nullptr};
    pid_t pid;
    // posix_spawn, not posix_spawnp: the path is used as given, never searched.
    result = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return result == 0;
}

void sleepMilliseconds(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void exitProcess(int status) { ::_exit(status); }

namespace {

volatile sig_atomic_t terminationStatus = 0;

extern "C" void exitOnSignal(int) { ::_exit(terminationStatus); }

}  // namespace

void exitOnTerminationRequest(int status) {
  terminationStatus = status;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = exitOnSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // A dropped connection must come back as an error, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
}

// --- Characters and settings ------------------------------------------------

char32_t toUpperSimple(char32_t c) {
  static const locale_t locale = [] {
    locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (!made) made = newlocale(LC_CTYPE_MASK, "C.utf8", locale_t{});
    return made;
  }();
  if (!locale || c > 0x10FFFF) return c;
  const wint_t upper = towupper_l(static_cast<wint_t>(c), locale);
  return static_cast<char32_t>(upper);
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// --- SHA-256 ----------------------------------------------------------------

namespace {

EVP_MD_CTX* context(void* state) { return static_cast<EVP_MD_CTX*>(state); }

}  // namespace

Sha256::Sha256() : state_(EVP_MD_CTX_new()) {
  if (state_ && EVP_DigestInit_ex(context(state_), EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context(state_));
    state_ = nullptr;
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context(state_)); }

void Sha256::update(const void* data, std::size_t size) {
  if (state_ && size > 0) EVP_DigestUpdate(context(state_), data, size);
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> digest{};
  if (!state_) return digest;  // set-up failed (out of memory): all zeros
  unsigned int length = 0;
  EVP_DigestFinal_ex(context(state_), digest.data(), &length);
  // Ready for a new stream.
  EVP_DigestInit_ex(context(state_), EVP_sha256(), nullptr);
  return digest;
}

}  // namespace sys
