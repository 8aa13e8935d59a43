// A file's whole content mapped for reading, on POSIX systems: the file's own
// pages in the page cache, mapped read-only, so that holding it costs no copy.
#include "system/system_platform.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sys::platform {

long mapWhole(std::intptr_t handle, const char*& data, std::size_t& size) {
  const int fd = static_cast<int>(handle);
  struct stat info;
  if (::fstat(fd, &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) {
    // Only a regular file maps. Whatever else stands there fails as its read
    // would (a folder: "Is a directory").
    char probe;
    return ::read(fd, &probe, 1) < 0 ? errno : ENODEV;
  }
  if (info.st_size == 0) return 0;  // nothing to map: no bytes at all

  const std::size_t length = static_cast<std::size_t>(info.st_size);
  // No MAP_POPULATE: pages come in as they are read, and a large file's
  // pages that are never touched cost nothing.
  void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return errno;
  data = static_cast<const char*>(mapped);
  size = length;
  return 0;
}

void unmap(const char* data, std::size_t size) { ::munmap(const_cast<char*>(data), size); }

}  // namespace sys::platform
