// Files and folders on Windows: the wide-character API with UTF-8 paths
// converted at the boundary, names opened as themselves (never through a
// junction or link) where others may plant them, read-only attributes
// cleared where the updater removes or replaces, MoveFileExW for the
// replacing move.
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

// ERROR_STOPPED_ON_SYMLINK, which MinGW's headers lack: what users read for a
// junction or link where the updater takes only the name itself.
constexpr DWORD kStoppedOnLink = 681;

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

long platform::closeHandle(std::intptr_t handle) {
  return CloseHandle(toHandle(handle)) ? 0 : static_cast<long>(GetLastError());
}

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

MaybeError File::write(const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(toHandle(handle_), next, chunk, &put, nullptr))
      return fail(fileErrorText("write", path_, static_cast<long>(GetLastError())));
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

MaybeError File::rewind() {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(toHandle(handle_), start, nullptr, FILE_BEGIN))
    return fail(fileErrorText("read", path_, static_cast<long>(GetLastError())));
  return {};
}

namespace {

// The volume and the file's number on it: one file, whatever its names.
bool identityOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileInformationByHandle(handle, &info) != 0;
}

// Opens the name itself, for its attributes only: a link or junction there
// is not followed, and the open stands in no one's way.
HANDLE openNameOnly(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

bool File::isAt(const std::string& path) const {
  if (!isOpen()) return false;
  const HANDLE named = openNameOnly(widen(path));
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION own, other;
  const bool same = identityOf(toHandle(handle_), own) && identityOf(named, other) &&
                    own.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
                    own.nFileIndexHigh == other.nFileIndexHigh && own.nFileIndexLow == other.nFileIndexLow &&
                    !(other.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  CloseHandle(named);
  return same;
}

std::int64_t File::size() const {
  LARGE_INTEGER size;
  if (!isOpen() || !GetFileSizeEx(toHandle(handle_), &size)) return -1;
  return static_cast<std::int64_t>(size.QuadPart);
}

namespace {

OpenResult openError(const std::string& path, DWORD error) {
  OpenResult result;
  result.error = fail(fileErrorText("open", path, static_cast<long>(error)));
  return result;
}

OpenResult opened(const std::string& path, HANDLE handle) {
  OpenResult result;
  result.file = FileAccess::make(path, handle);
  return result;
}

// The folder that holds `path`, when the path names one, held open while a
// file in it is made or opened: it must be a plain folder (a junction, a
// link or a mount point there is refused), and while held without sharing
// its deletion it cannot be renamed or replaced. Returns 0 or the error.
class HeldFolder {
 public:
  explicit HeldFolder(const std::string& path) {
    std::size_t end = path.size();
    while (end > 0 && !platform::isPathSeparator(path[end - 1])) --end;
    if (end == 0) return;  // the working folder itself
    std::string folder = path.substr(0, end);
    if (folder.size() > platform::volumeLength(folder) + 1) folder.pop_back();  // "a\" names "a"
    if (folder == ".") return;  // the working folder, named
    handle_ = CreateFileW(widen(folder).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (handle_ == INVALID_HANDLE_VALUE) {
      error_ = GetLastError();
    } else if (!identityOf(handle_, info)) {
      error_ = GetLastError();
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      error_ = kStoppedOnLink;
    } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      error_ = ERROR_DIRECTORY;
    }
  }
  ~HeldFolder() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  DWORD error() const { return error_; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DWORD error_ = 0;
};

DWORD newFileAttributes(unsigned permissions) {
  // Only the owner-write bit has a meaning here: without it a new file is
  // read-only.
  return (permissions & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

// A few tries: a name planted again after each removal ends in the error.
constexpr int kCreationTries = 4;

// Makes the file afresh and exclusively after removing whatever stood at its
// name (never a folder): others may read it, but neither write nor delete it
// while it is open.
HANDLE createAfresh(const std::wstring& path, unsigned permissions) {
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kCreationTries; ++attempt) {
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                    newFileAttributes(permissions) | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    // Something stands there: the name goes, never what it points at.
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    if (folder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      error = ERROR_ACCESS_DENIED;  // what opening a folder as a file says
      break;
    }
    if (!(folder ? RemoveDirectoryW(path.c_str()) : deleteFile(path))) {
      error = GetLastError();
      break;
    }
  }
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

OpenResult createFresh(const std::string& path, unsigned permissions, const std::string& shownAs) {
  HeldFolder folder(path);
  if (folder.error()) return openError(path, folder.error());
  const HANDLE handle = createAfresh(widen(path), permissions);
  if (handle == INVALID_HANDLE_VALUE) return openError(path, GetLastError());
  return opened(shownAs.empty() ? path : shownAs, handle);
}

OpenResult rewriteInPlace(const std::string& path, unsigned permissions) {
  HeldFolder folder(path);
  if (folder.error()) return openError(path, folder.error());
  const std::wstring wide = widen(path);
  const DWORD attributes = attributesOf(wide);
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      // An empty folder gives way; one with content is what the open says.
      if (!RemoveDirectoryW(wide.c_str())) return openError(path, ERROR_ACCESS_DENIED);
    } else {
      const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (handle == INVALID_HANDLE_VALUE) return openError(path, GetLastError());
      BY_HANDLE_FILE_INFORMATION info;
      if (identityOf(handle, info) && info.nNumberOfLinks == 1 &&
          !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        if (SetEndOfFile(handle)) return opened(path, handle);
        const DWORD error = GetLastError();
        CloseHandle(handle);
        return openError(path, error);
      }
      CloseHandle(handle);  // other names: it is made afresh below
    }
  }
  const HANDLE handle = createAfresh(wide, permissions);
  if (handle == INVALID_HANDLE_VALUE) return openError(path, GetLastError());
  return opened(path, handle);
}

OpenResult openFile(const std::string& path, OpenMode mode, unsigned permissions) {
  const std::wstring wide = widen(path);
  HANDLE handle;
  if (mode == OpenMode::Read || mode == OpenMode::ReadNoFollow) {
    const bool noFollow = mode == OpenMode::ReadNoFollow;
    HeldFolder folder(noFollow ? path : std::string());
    if (folder.error()) return openError(path, folder.error());
    // Readers do not stand in the way of anyone.
    handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (handle != INVALID_HANDLE_VALUE && noFollow && identityOf(handle, info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      CloseHandle(handle);
      return openError(path, kStoppedOnLink);
    }
  } else {
    const DWORD access = mode == OpenMode::CreateReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
    // OPEN_ALWAYS and then a cut to length zero, not CREATE_ALWAYS: an existing
    // file keeps its attributes (CREATE_ALWAYS would replace them, and refuses
    // hidden files).
    handle = CreateFileW(wide.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, newFileAttributes(permissions),
                         nullptr);
    if (handle != INVALID_HANDLE_VALUE && GetLastError() == ERROR_ALREADY_EXISTS && !SetEndOfFile(handle)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      SetLastError(error);
      handle = INVALID_HANDLE_VALUE;
    }
  }
  if (handle == INVALID_HANDLE_VALUE) return openError(path, GetLastError());
  return opened(path, handle);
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

bool platform::isDirectory(const std::string& path) { return sys::isDirectory(widen(path)); }

bool platform::makeDirectory(const std::string& path, unsigned) {
  return CreateDirectoryW(widen(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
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
