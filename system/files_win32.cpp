// Files and folders on Windows: the wide-character API with UTF-8 paths
// converted at the boundary, read-only attributes cleared where the updater
// removes or replaces, MoveFileExW for the replacing move.
#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "system/system.h"
#include "system/system_platform.h"
#include "system/system_win32.h"

namespace sys {

using win32::widen;

namespace {

HANDLE toHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

DWORD attributesOf(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

bool isDirectory(const std::wstring& path) {
  const DWORD attributes = attributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isReadOnly(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// Deletes a file; a read-only one loses that attribute first.
bool deleteFile(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return true;
  const DWORD error = GetLastError();
  const DWORD attributes = attributesOf(path);
  if (error == ERROR_ACCESS_DENIED && isReadOnly(attributes) && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    if (DeleteFileW(path.c_str())) return true;
    SetFileAttributesW(path.c_str(), attributes);  // it stays: as it was
  }
  SetLastError(error);
  return false;
}

}  // namespace

// --- File -------------------------------------------------------------------

struct FileAccess {
  static File make(std::string path, HANDLE handle) {
    File file;
    file.path_ = std::move(path);
    file.handle_ = reinterpret_cast<std::intptr_t>(handle);
    return file;
  }
};

File::File(File&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (isOpen()) CloseHandle(toHandle(handle_));
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() {
  if (isOpen()) CloseHandle(toHandle(handle_));
}

bool File::isOpen() const { return handle_ != -1; }

ReadResult File::read(void* buffer, std::size_t size) {
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD got = 0;
  if (!ReadFile(toHandle(handle_), buffer, wanted, &got, nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return {0, {}};
    return {0, fail(fileErrorText("read", path_, static_cast<long>(error)))};
  }
  return {got, {}};
}

namespace {

// Whether every byte of a mapped range can be read. ReadProcessMemory reports
// a page it cannot bring in as a failure, where touching the page here would
// raise an in-page error.
bool canReadMapped(const char* data, std::size_t size) {
  char buffer[64 * 1024];
  for (std::size_t done = 0; done < size;) {
    const std::size_t step = std::min(size - done, sizeof buffer);
    SIZE_T got = 0;
    if (!ReadProcessMemory(GetCurrentProcess(), data + done, buffer, step, &got) || got != step) return false;
    done += step;
  }
  return true;
}

}  // namespace

MaybeError File::writeAll(const char* next, std::size_t size, const std::string* mappedFrom) {
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(toHandle(handle_), next, chunk, &put, nullptr)) {
      const DWORD error = GetLastError();
      // The system reads a mapping on our behalf and fails the write when a
      // page of it cannot be brought in: then it is the mapped file's read
      // that failed, not the write.
      if (mappedFrom && !canReadMapped(next + put, chunk - put))
        return fail(fileErrorText("read", *mappedFrom, static_cast<long>(error)));
      return fail(fileErrorText("write", path_, static_cast<long>(error)));
    }
    if (put == 0) return fail("short write");
    next += put;
    size -= put;
  }
  return {};
}

MaybeError File::sync() {
  // A failed flush means the data did not reach the disk: it is a failed write.
  if (!FlushFileBuffers(toHandle(handle_)))
    return fail(fileErrorText("write", path_, static_cast<long>(GetLastError())));
  return {};
}

MaybeError File::close() {
  if (!isOpen()) return {};
  const HANDLE handle = toHandle(handle_);
  handle_ = -1;
  if (!CloseHandle(handle)) return fail(fileErrorText("close", path_, static_cast<long>(GetLastError())));
  return {};
}

OpenResult openFile(const std::string& path, OpenMode mode, unsigned permissions) {
  const std::wstring wide = widen(path);
  OpenResult result;
  HANDLE handle;
  if (mode == OpenMode::Read) {
    // Readers do not stand in the way of anyone.
    handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else {
    const DWORD access = mode == OpenMode::CreateReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
    // Only the owner-write bit has a meaning here: without it a new file is
    // read-only.
    const DWORD attributes = (permissions & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    // OPEN_ALWAYS and then a cut to length zero, not CREATE_ALWAYS: an existing
    // file keeps its attributes (CREATE_ALWAYS would replace them, and refuses
    // hidden files).
    handle = CreateFileW(wide.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, attributes, nullptr);
    if (handle != INVALID_HANDLE_VALUE && GetLastError() == ERROR_ALREADY_EXISTS && !SetEndOfFile(handle)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      SetLastError(error);
      handle = INVALID_HANDLE_VALUE;
    }
  }
  if (handle == INVALID_HANDLE_VALUE) {
    result.error = fail(fileErrorText("open", path, static_cast<long>(GetLastError())));
    return result;
  }
  result.file = FileAccess::make(path, handle);
  return result;
}

std::int64_t File::size() const {
  LARGE_INTEGER size;
  if (!isOpen() || !GetFileSizeEx(toHandle(handle_), &size)) return -1;
  return static_cast<std::int64_t>(size.QuadPart);
}

// --- Folders ----------------------------------------------------------------

namespace {

void removeEntry(const std::wstring& path, DWORD attributes);

// Removes everything inside `folder` and then the folder itself.
void removeTree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search != INVALID_HANDLE_VALUE) {
    std::vector<std::pair<std::wstring, DWORD>> children;
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      children.emplace_back(folder + L"\\" + name, entry.dwFileAttributes);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    for (const auto& [child, attributes] : children) removeEntry(child, attributes);
  }
  if (!RemoveDirectoryW(folder.c_str())) {
    const DWORD attributes = attributesOf(folder);
    if (isReadOnly(attributes) && SetFileAttributesW(folder.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
      RemoveDirectoryW(folder.c_str());
  }
}

// A file goes; so does a link or junction, without following it (its target
// stays); a folder goes with everything in it.
void removeEntry(const std::wstring& path, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    deleteFile(path);
  } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    RemoveDirectoryW(path.c_str());
  } else {
    removeTree(path);
  }
}

}  // namespace

bool makeDirectories(const std::string& path, unsigned) {
  if (path.empty()) return false;
  const std::wstring wide = widen(path);
  if (isDirectory(wide)) return true;
  // Each prefix that ends before a separator is a parent; the path itself
  // comes last. The volume ("C:", "\\server\share") is never made.
  using platform::isPathSeparator;
  for (std::size_t i = platform::volumeLength(path) + 1; i <= path.size(); ++i) {
    if (i < path.size() && !isPathSeparator(path[i])) continue;
    if (isPathSeparator(path[i - 1])) continue;
    if (!CreateDirectoryW(widen(path.substr(0, i)).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      break;
  }
  return isDirectory(wide);
}

void removeAll(const std::string& path) {
  if (path.empty()) return;
  const std::wstring wide = widen(path);
  const DWORD attributes = attributesOf(wide);
  if (attributes != INVALID_FILE_ATTRIBUTES) removeEntry(wide, attributes);
}

void removeFile(const std::string& path) { deleteFile(widen(path)); }

// --- The replacing move -----------------------------------------------------

namespace {

win32::MoveFault moveFault;

BOOL moveOnce(const std::wstring& source, const std::wstring& target) {
  if (moveFault) {
    if (const unsigned long code = moveFault()) {
      SetLastError(static_cast<DWORD>(code));
      return FALSE;
    }
  }
  return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace

void win32::setMoveFault(MoveFault fault) { moveFault = std::move(fault); }

long platform::moveReplacing(const std::string& from, const std::string& to) {
  const std::wstring source = widen(from);
  const std::wstring target = widen(to);
  if (moveOnce(source, target)) return 0;
  DWORD error = GetLastError();
  const DWORD attributes = attributesOf(target);
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      // An empty folder gives way; one with content does not.
      if (RemoveDirectoryW(target.c_str())) {
        if (moveOnce(source, target)) return 0;
        error = GetLastError();
      }
    } else if (isReadOnly(attributes) &&
               SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
      if (moveOnce(source, target)) return 0;
      error = GetLastError();
      SetFileAttributesW(target.c_str(), attributes);  // the old file stays as it was
    }
  }
  return static_cast<long>(error);
}

// A scanner or an indexer that opened one of the files without sharing its
// deletion, or locked a range of it. An access refusal (the old program
// still running, no rights) is no passing hold.
bool platform::isMomentaryHold(long code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

// --- Paths ------------------------------------------------------------------

char platform::pathSeparator() { return '\\'; }

bool platform::isPathSeparator(char c) { return c == '\\' || c == '/'; }

std::size_t platform::volumeLength(const std::string& path) {
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  if (path.size() >= 2 && isPathSeparator(path[0]) && isPathSeparator(path[1])) {
    // \\server\share: two elements after the double separator.
    std::size_t i = 2;
    for (int element = 0; element < 2; ++element) {
      while (i < path.size() && !isPathSeparator(path[i])) ++i;
      if (element == 0 && i < path.size()) ++i;
    }
    return i;
  }
  return 0;
}

}  // namespace sys
