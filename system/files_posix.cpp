// Files and folders on POSIX systems: plain descriptors, *at() calls relative
// to the folder's own descriptor that never follow a link where others may
// plant names, rename(2) for the replacing move.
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

long platform::closeHandle(std::intptr_t handle) {
  // On Linux the descriptor is gone even when close reports EINTR: never retry.
  return ::close(descriptor(handle)) != 0 && errno != EINTR ? errno : 0;
}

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

MaybeError File::rewind() {
  if (::lseek(descriptor(handle_), 0, SEEK_SET) < 0) return fail(fileErrorText("read", path_, errno));
  return {};
}

bool File::isAt(const std::string& path) const {
  struct stat own, named;
  return isOpen() && ::fstat(descriptor(handle_), &own) == 0 &&
         ::fstatat(AT_FDCWD, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && own.st_dev == named.st_dev &&
         own.st_ino == named.st_ino;
}

std::int64_t File::size() const {
  struct stat info;
  if (!isOpen() || ::fstat(descriptor(handle_), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

namespace {

int openRetrying(int folder, const char* name, int flags, mode_t permissions = 0) {
  int fd;
  do {
    fd = ::openat(folder, name, flags | O_CLOEXEC, permissions);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// An open descriptor, closed at the end of its scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The folder that holds `path`, opened, and the file's name in it. A folder
// named in the path must be a plain one: a link there reads as no folder
// (ENOTDIR), a mount point inside the working folder as another device
// (EXDEV). Returns 0 or errno.
int openFolderOf(const std::string& path, Descriptor& folder, std::string& name) {
  const std::string::size_type slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return EISDIR;
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (parent == ".") {
    folder.reset(openRetrying(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY));
    return folder.get() < 0 ? errno : 0;
  }
  Descriptor opened(openRetrying(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (opened.get() < 0) return errno;
  struct stat self, above;
  if (::fstat(opened.get(), &self) != 0 || ::fstatat(opened.get(), "..", &above, 0) != 0) return errno;
  const bool mountRoot = self.st_dev != above.st_dev || platform::isMountRoot(opened.get());
  // Only a folder inside the working folder, where others may plant it;
  // a folder named from the root is the caller's own choice.
  if (mountRoot && path[0] != '/') return EXDEV;
  folder.reset(opened.release());
  return 0;
}

OpenResult openError(const std::string& path, int error) {
  OpenResult result;
  result.error = fail(fileErrorText("open", path, error));
  return result;
}

// A file of ours is never writable by group or others: they could rewrite
// what the updater is about to check or install.
mode_t privateBits(unsigned permissions) { return static_cast<mode_t>(permissions) & ~mode_t{022}; }

// A few tries: a name planted again after each removal ends in the error.
constexpr int kCreationTries = 4;

// Makes `name` afresh in `folder`, exclusively, after removing whatever
// stood there (never a folder). Returns the descriptor, or -1 with errno.
int createIn(int folder, const std::string& name, unsigned permissions) {
  int error = EEXIST;
  for (int attempt = 0; attempt < kCreationTries && error == EEXIST; ++attempt) {
    struct stat info;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return -1;
      }
      if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return -1;
    }
    const int fd = openRetrying(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, privateBits(permissions));
    if (fd >= 0) return fd;
    error = errno;
  }
  errno = error;
  return -1;
}

}  // namespace

OpenResult createFresh(const std::string& path, unsigned permissions, const std::string& shownAs) {
  Descriptor folder;
  std::string name;
  if (const int error = openFolderOf(path, folder, name)) return openError(path, error);
  const int fd = createIn(folder.get(), name, permissions);
  if (fd < 0) return openError(path, errno);
  OpenResult result;
  result.file = FileAccess::make(shownAs.empty() ? path : shownAs, fd);
  return result;
}

OpenResult rewriteInPlace(const std::string& path, unsigned permissions) {
  Descriptor folder;
  std::string name;
  if (const int error = openFolderOf(path, folder, name)) return openError(path, error);
  struct stat before;
  if (::fstatat(folder.get(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(before.st_mode) && before.st_nlink == 1) {
      Descriptor fd(openRetrying(folder.get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
      if (fd.get() < 0) return openError(path, errno);
      struct stat opened;
      if (::fstat(fd.get(), &opened) == 0 && opened.st_dev == before.st_dev && opened.st_ino == before.st_ino &&
          S_ISREG(opened.st_mode) && opened.st_nlink == 1) {
        if (::ftruncate(fd.get(), 0) != 0) return openError(path, errno);
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        OpenResult result;
        result.file = FileAccess::make(path, fd.release());
        return result;
      }
      // Changed under us: it is made afresh below, as anything else is.
    } else if (S_ISDIR(before.st_mode)) {
      // An empty folder gives way; one with content is what the open says.
      if (::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) != 0) return openError(path, EISDIR);
    }
  }
  const int fd = createIn(folder.get(), name, permissions);
  if (fd < 0) return openError(path, errno);
  OpenResult result;
  result.file = FileAccess::make(path, fd);
  return result;
}

OpenResult openFile(const std::string& path, OpenMode mode, unsigned permissions) {
  if (mode == OpenMode::ReadNoFollow) {
    Descriptor folder;
    std::string name;
    if (const int error = openFolderOf(path, folder, name)) return openError(path, error);
    // Not blocking: a pipe planted here must not hold the open.
    Descriptor fd(openRetrying(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return openError(path, errno);
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) return openError(path, errno);
    // A folder opens, and fails at its first read, as everywhere; a pipe, a
    // device or a socket is nothing the updater reads.
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return openError(path, ENXIO);
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    OpenResult result;
    result.file = FileAccess::make(path, fd.release());
    return result;
  }
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read: case OpenMode::ReadNoFollow: flags |= O_RDONLY; break;
    case OpenMode::CreateReadWrite: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case OpenMode::CreateWriteOnly: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(permissions));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return openError(path, errno);
  OpenResult result;
  result.file = FileAccess::make(path, fd);
  return result;
}

// --- Folders ----------------------------------------------------------------

namespace {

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

bool platform::isDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool platform::makeDirectory(const std::string& path, unsigned permissions) {
  return ::mkdir(path.c_str(), static_cast<mode_t>(permissions)) == 0 || errno == EEXIST;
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

// Nothing on a POSIX system holds a file against its renaming.
bool platform::isMomentaryHold(long) { return false; }

// --- Paths ------------------------------------------------------------------

char platform::pathSeparator() { return '/'; }

bool platform::isPathSeparator(char c) { return c == '/'; }

std::size_t platform::volumeLength(const std::string&) { return 0; }

}  // namespace sys
