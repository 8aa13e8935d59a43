// Files and folders on Linux: plain descriptors, *at() calls that never
// follow a link while removing a tree, rename(2) for the replacing move.
#include "system/system.h"
#include "system/system_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace sys {

namespace {

int descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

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

MaybeError File::writeAll(const char* next, std::size_t size, const std::string* mappedFrom) {
  while (size > 0) {
    const ssize_t put = ::write(descriptor(handle_), next, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      // The kernel reads a mapping on our behalf: a page it cannot bring in
      // (the file was cut short under the mapping, or the disk failed) fails
      // the write with EFAULT, where touching the page here would raise
      // SIGBUS. It is the mapped file's read that failed.
      if (errno == EFAULT && mappedFrom) return fail(fileErrorText("read", *mappedFrom, EIO));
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

long platform::moveReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    // An empty folder in the way gives way; anything else is reported.
    const bool retried = error == EISDIR && ::rmdir(to.c_str()) == 0 &&
                         ::rename(from.c_str(), to.c_str()) == 0;
    if (!retried) return error;
  }
  // Make the new name durable; the rename itself has happened either way.
  const int folder = ::open(parentFolder(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return 0;
}

// Nothing on Linux holds a file against its renaming.
bool platform::isMomentaryHold(long) { return false; }

// --- Paths ------------------------------------------------------------------

char platform::pathSeparator() { return '/'; }

bool platform::isPathSeparator(char c) { return c == '/'; }

std::size_t platform::volumeLength(const std::string&) { return 0; }

}  // namespace sys
