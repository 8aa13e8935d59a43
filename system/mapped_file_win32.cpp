// A file's whole content mapped for reading, on Windows: a read-only view of
// the file's section, so that holding it costs no copy.
#include "system/system.h"

#include <windows.h>

#include <utility>

namespace sys {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : path_(std::move(other.path_)), data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (data_) UnmapViewOfFile(data_);
    path_ = std::move(other.path_);
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) UnmapViewOfFile(data_);
}

MapResult mapFile(const std::string& path) {
  MapResult result;
  OpenResult opened = openFile(path, OpenMode::Read);
  if (opened.error) {
    result.error = std::move(opened.error);
    return result;
  }
  const HANDLE file = reinterpret_cast<HANDLE>(opened.file.handle_);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    result.error = fail(fileErrorText("read", path, static_cast<long>(GetLastError())));
    return result;
  }
  result.content.path_ = path;
  if (size.QuadPart == 0) return result;  // an empty file has no view

  const HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const void* view = section ? MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0) : nullptr;
  const DWORD error = GetLastError();
  if (section) CloseHandle(section);  // the view keeps the section and the file
  if (!view) {
    result.error = fail(fileErrorText("read", path, static_cast<long>(error)));
    return result;
  }
  result.content.data_ = static_cast<const char*>(view);
  result.content.size_ = static_cast<std::size_t>(size.QuadPart);
  return result;
}

}  // namespace sys
