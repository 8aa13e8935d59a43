// A file's whole content mapped for reading, on Linux: the file's own pages in
// the page cache, mapped read-only, so that holding it costs no copy.
#include "system/system.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace sys {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : path_(std::move(other.path_)), data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
    path_ = std::move(other.path_);
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(const_cast<char*>(data_), size_);
}

MapResult mapFile(const std::string& path) {
  MapResult result;
  OpenResult opened = openFile(path, OpenMode::Read);
  if (opened.error) {
    result.error = std::move(opened.error);
    return result;
  }
  const int fd = static_cast<int>(opened.file.handle_);
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    result.error = fail(fileErrorText("read", path, errno));
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    // Only a regular file maps. Whatever else stands there fails as its read
    // would (a folder: "Is a directory").
    char probe;
    const ssize_t got = ::read(fd, &probe, 1);
    result.error = fail(fileErrorText("read", path, got < 0 ? errno : ENODEV));
    return result;
  }
  result.content.path_ = path;
  if (info.st_size == 0) return result;  // nothing to map: no bytes at all

  const std::size_t size = static_cast<std::size_t>(info.st_size);
  // All page-table entries at once: the pages are in the page cache already
  // (the download has just written them), and mapping them in one go costs a
  // fraction of a fault for every few of them while they are written out.
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (data == MAP_FAILED) {
    result.error = fail(fileErrorText("read", path, errno));
    return result;
  }
  result.content.data_ = static_cast<const char*>(data);
  result.content.size_ = size;
  return result;  // the descriptor closes here; the mapping holds the file
}

}  // namespace sys
