// The system layer on Windows: the wide-character API throughout, with UTF-8
// inside the program converted at the boundary; CNG for SHA-256.
#include "system/system.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cwchar>
#include <cstdlib>
#include <utility>
#include <vector>

#include "system/system_platform.h"
#include "system/system_win32.h"

namespace sys {

namespace win32 {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

namespace {

// The name of an entry: up to the first '=' after the first character, so
// that the hidden per-drive entries ("=C:=C:\dir") keep their leading '='.
std::wstring entryName(const std::wstring& entry) {
  const std::size_t equals = entry.find(L'=', 1);
  return equals == std::wstring::npos ? entry : entry.substr(0, equals);
}

bool sameNameNoCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::wstring environmentBlock(const wchar_t* current, const std::wstring& systemRoot) {
  std::vector<std::wstring> entries;
  for (const wchar_t* entry = current; entry && *entry; entry += std::wcslen(entry) + 1) {
    std::wstring text(entry);
    const std::wstring name = entryName(text);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const std::wstring& kept) { return sameNameNoCase(entryName(kept), name); }),
                  entries.end());
    entries.push_back(std::move(text));
  }
  const bool hasSystemRoot = std::any_of(entries.begin(), entries.end(), [](const std::wstring& entry) {
    return sameNameNoCase(entryName(entry), L"SYSTEMROOT");
  });
  if (!hasSystemRoot) entries.push_back(L"SYSTEMROOT=" + systemRoot);

  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring nameA = entryName(a);
    const std::wstring nameB = entryName(b);
    return CompareStringOrdinal(nameA.data(), static_cast<int>(nameA.size()), nameB.data(),
                                static_cast<int>(nameB.size()), TRUE) == CSTR_LESS_THAN;
  });

  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

std::wstring commandLineArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only in front of a quote: there they are doubled.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

}  // namespace win32

using win32::narrow;
using win32::widen;

namespace {

HANDLE toHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Closes a kernel handle on every way out.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~OwnedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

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

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

std::string reason(long code) {
  const DWORD error = static_cast<DWORD>(code);
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  for (DWORD language : {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD{0}}) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(flags, nullptr, error, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || !buffer) continue;
    std::wstring message(buffer, length);
    LocalFree(buffer);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n')) message.pop_back();
    return narrow(message);
  }
  return "winapi error #" + std::to_string(error);
}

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

void platform::reserveForContent(std::string& buffer, std::size_t size) { buffer.reserve(size); }

// --- Folders ----------------------------------------------------------------

namespace {

// Length of the volume part of a path: "C:", "\\server\share", "\\?\C:" ...
std::size_t volumeLength(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':' &&
      ((path[0] >= L'a' && path[0] <= L'z') || (path[0] >= L'A' && path[0] <= L'Z')))
    return 2;
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    // \\server\share: two elements after the double separator.
    std::size_t i = 2;
    for (int element = 0; element < 2; ++element) {
      while (i < path.size() && !isSeparator(path[i])) ++i;
      if (element == 0 && i < path.size()) ++i;
    }
    return i;
  }
  return 0;
}

// Removes everything inside `folder` and then the folder itself, without
// following links or junctions (those are removed, their targets stay).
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
    for (const auto& [child, attributes] : children) {
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        deleteFile(child);
      } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        RemoveDirectoryW(child.c_str());
      } else {
        removeTree(child);
      }
    }
  }
  if (!RemoveDirectoryW(folder.c_str())) {
    const DWORD attributes = attributesOf(folder);
    if (isReadOnly(attributes) && SetFileAttributesW(folder.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
      RemoveDirectoryW(folder.c_str());
  }
}

}  // namespace

bool makeDirectories(const std::string& path, unsigned) {
  if (path.empty()) return false;
  const std::wstring wide = widen(path);
  if (isDirectory(wide)) return true;
  // Each prefix that ends before a separator is a parent; the path itself
  // comes last. The volume ("C:", "\\server\share") is never made.
  const std::size_t volume = volumeLength(wide);
  for (std::size_t i = volume + 1; i <= wide.size(); ++i) {
    if (i < wide.size() && !isSeparator(wide[i])) continue;
    if (isSeparator(wide[i - 1])) continue;
    const std::wstring prefix = wide.substr(0, i);
    if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return isDirectory(wide);
}

void removeAll(const std::string& path) {
  if (path.empty()) return;
  const std::wstring wide = widen(path);
  const DWORD attributes = attributesOf(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    deleteFile(wide);
  } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    RemoveDirectoryW(wide.c_str());
  } else {
    removeTree(wide);
  }
}

void removeFile(const std::string& path) { deleteFile(widen(path)); }

MaybeError replaceFile(const std::string& from, const std::string& to) {
  const std::wstring source = widen(from);
  const std::wstring target = widen(to);
  const auto move = [&] {
    return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  };
  if (move()) return {};
  DWORD error = GetLastError();
  const DWORD attributes = attributesOf(target);
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      // An empty folder gives way; one with content does not.
      if (RemoveDirectoryW(target.c_str())) {
        if (move()) return {};
        error = GetLastError();
      }
    } else if (isReadOnly(attributes) &&
               SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
      if (move()) return {};
      error = GetLastError();
      SetFileAttributesW(target.c_str(), attributes);  // the old file stays as it was
    }
  }
  return fail("replace " + to + ": " + reason(static_cast<long>(error)));
}

std::string joinPath(const std::string& folder, const std::string& name) {
  std::string joined;
  if (folder.empty()) {
    joined = name;
  } else if (name.empty()) {
    joined = folder;
  } else {
    joined = folder + "\\" + name;
  }
  if (joined.empty()) return joined;

  // Lexical clean with either separator: no empty or "." elements, ".." eats
  // the element before it; the volume stays in front as it was written.
  const std::wstring wide = widen(joined);
  const std::size_t volume = volumeLength(wide);
  std::wstring cleaned = wide.substr(0, volume);
  for (wchar_t& c : cleaned)
    if (c == L'/') c = L'\\';
  const bool rooted = volume < wide.size() && isSeparator(wide[volume]);
  std::vector<std::wstring> parts;
  std::size_t start = volume;
  while (start <= wide.size()) {
    std::size_t end = start;
    while (end < wide.size() && !isSeparator(wide[end])) ++end;
    const std::wstring part = wide.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      if (!parts.empty() && parts.back() != L"..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;  // nothing above the root
    }
    parts.push_back(part);
  }
  if (rooted) cleaned += L'\\';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) cleaned += L'\\';
    cleaned += parts[i];
  }
  if (parts.empty() && !rooted) cleaned += L'.';
  return narrow(cleaned);
}

// --- Processes --------------------------------------------------------------

namespace {

// The list of handles that a new process inherits; deleted on every way out.
class AttributeList {
 public:
  explicit AttributeList(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list_, count, 0, &size)) list_ = nullptr;
  }
  ~AttributeList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

HANDLE openNullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::wstring windowsFolder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = GetSystemWindowsDirectoryW(buffer, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : L"C:\\Windows";
}

// This process's SYSTEMROOT; the Windows folder when it has none.
std::wstring ownSystemRoot() {
  const DWORD size = GetEnvironmentVariableW(L"SYSTEMROOT", nullptr, 0);
  if (size > 1) {
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"SYSTEMROOT", value.data(), size);
    if (length > 0 && length < size) {
      value.resize(length);
      return value;
    }
  }
  return windowsFolder();
}

std::wstring currentEnvironmentBlock() {
  wchar_t* strings = GetEnvironmentStringsW();
  std::wstring block = win32::environmentBlock(strings, ownSystemRoot());
  if (strings) FreeEnvironmentStringsW(strings);
  return block;
}

}  // namespace

bool startProcess(const std::string& path) {
  // The new program's standard streams: the null device, one handle each.
  // They are inheritable, but the explicit list below keeps every other
  // inheritable handle of this process (another thread's, a library's) out.
  OwnedHandle input(openNullDevice(GENERIC_READ));
  OwnedHandle output(openNullDevice(GENERIC_WRITE));
  OwnedHandle errors(openNullDevice(GENERIC_WRITE));
  if (!input.valid() || !output.valid() || !errors.valid()) return false;

  AttributeList attributes(1);
  if (!attributes.get()) return false;
  HANDLE inherited[3] = {input.get(), output.get(), errors.get()};
  if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr))
    return false;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = errors.get();
  startup.lpAttributeList = attributes.get();

  // The path names the program file itself: no search path, no ".exe" added.
  const std::wstring program = widen(path);
  std::wstring commandLine = win32::commandLineArgument(program);
  std::wstring environment = currentEnvironmentBlock();
  PROCESS_INFORMATION started{};
  const BOOL created = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                                      environment.data(), nullptr, &startup.StartupInfo, &started);
  if (!created) return false;
  // Not waited for, not watched.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

void sleepMilliseconds(int milliseconds) {
  if (milliseconds > 0) Sleep(static_cast<DWORD>(milliseconds));
}

void exitProcess(int status) {
  // Ends every thread at once: no destructors, no DLL detach handlers (a
  // graphics driver's may wait for the UI thread), no atexit handlers.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}

namespace {

volatile LONG terminationStatus = 0;

BOOL WINAPI exitOnControlEvent(DWORD) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(terminationStatus));
  return TRUE;
}

}  // namespace

void exitOnTerminationRequest(int status) {
  // Ctrl+C, Ctrl+Break and the console's close, for a start from a console;
  // a GUI program mostly gets WM_CLOSE, which closes the window.
  terminationStatus = status;
  SetConsoleCtrlHandler(exitOnControlEvent, TRUE);
}

// --- Characters and settings ------------------------------------------------

char32_t toUpperSimple(char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  wchar_t source[2];
  int length = 1;
  if (c >= 0x10000) {
    source[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    source[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    length = 2;
  } else {
    source[0] = static_cast<wchar_t>(c);
  }
  // The invariant locale: the same mapping for every user (no Turkish dotted
  // capital I for i), one code point for one. Linguistic casing, because the
  // file-system table leaves out mappings such as ı to I and ς to Σ.
  wchar_t upper[2];
  const int got = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING, source, length,
                                upper, 2, nullptr, nullptr, 0);
  if (got != length) return c;
  if (length == 1) return upper[0];
  if (upper[0] < 0xD800 || upper[0] > 0xDBFF || upper[1] < 0xDC00 || upper[1] > 0xDFFF) return c;
  return 0x10000 + ((static_cast<char32_t>(upper[0]) - 0xD800) << 10) + (upper[1] - 0xDC00);
}

std::string environment(const char* name) {
  const wchar_t* value = _wgetenv(widen(name).c_str());
  return value ? narrow(value) : "";
}

// --- SHA-256 ----------------------------------------------------------------

namespace {

// The algorithm provider and the running hash; closed with the object.
struct HashState {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;

  bool start() {
    return BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  }
  ~HashState() {
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

HashState* state(void* pointer) { return static_cast<HashState*>(pointer); }

}  // namespace

Sha256::Sha256() : state_(new HashState) {
  HashState* s = state(state_);
  if (BCryptOpenAlgorithmProvider(&s->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0 || !s->start()) {
    delete s;
    state_ = nullptr;
  }
}

Sha256::~Sha256() { delete state(state_); }

void Sha256::update(const void* data, std::size_t size) {
  if (!state_) return;
  const auto* next = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    BCryptHashData(state(state_)->hash, const_cast<PUCHAR>(next), chunk, 0);
    next += chunk;
    size -= chunk;
  }
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> digest{};
  HashState* s = state(state_);
  if (!s) return digest;  // set-up failed: all zeros
  BCryptFinishHash(s->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  // Ready for a new stream.
  BCryptDestroyHash(s->hash);
  s->hash = nullptr;
  s->start();
  return digest;
}

}  // namespace sys
