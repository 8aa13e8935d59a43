// A file's whole content mapped for reading, on Linux: the file's own pages in
// the page cache, mapped read-only, so that holding it costs no copy; and the
// kernel's own copy of those pages into another file.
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
  // No MAP_POPULATE: a write from the mapping brings the pages in as the
  // kernel copies them, while populating a gigabyte of page-table entries up
  // front makes that copy several times slower (README, Benchmarks); and the
  // kernel's own copy below never needs the mapping's.
  void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return errno;
  data = static_cast<const char*>(mapped);
  size = length;
  return 0;
}

void unmap(const char* data, std::size_t size) { ::munmap(const_cast<char*>(data), size); }

// copy_file_range(2), which cp uses: the kernel copies page-cache pages to
// page-cache pages without faulting them into this process, which is quicker
// than a write(2) from the mapping (README, Benchmarks).
std::size_t copyWithinSystem(std::intptr_t from, std::intptr_t to, std::size_t size) {
  loff_t offset = 0;
  while (static_cast<std::size_t>(offset) < size) {
    const ssize_t copied = ::copy_file_range(static_cast<int>(from), &offset, static_cast<int>(to), nullptr,
                                             size - static_cast<std::size_t>(offset), 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied <= 0) break;  // unsupported here, a failure, or the file cut short
  }
  return static_cast<std::size_t>(offset);
}

}  // namespace sys::platform
