/*
 * Implements the test fixtures on top of the wide-character Win32 API. Each function takes UTF-8
 * text and converts it with wide and utf8 before calling the system. TempDir, WorkingDirectory,
 * RegistryValue and Child each record or create state in their constructor and undo it in their
 * destructor. The file helpers report a missing file through an empty string or
 * INVALID_FILE_ATTRIBUTES, while writeFile, makeFolder and the fixture constructors throw.
 */
#include "win_support.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace winsupport {

// Converts in two passes: the first call, with no buffer, returns the needed length, and the
// second fills the buffer. Because the size is passed explicitly, no terminating null is counted;
// for example, the 2-byte "é" gives a length of 1. Empty input returns early, since a zero length
// makes the conversion call fail.
std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(), length);
  return result;
}

// Works the same way in the other direction: L"é" needs 2 bytes, and the result has no trailing
// null.
std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length, nullptr,
                      nullptr);
  return result;
}

namespace {

// Deletes a file or folder tree and stops quietly if the path is missing. Failures along the way
// are not reported.
void removeTree(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return;
  // The read-only bit is cleared first, because DeleteFileW and RemoveDirectoryW refuse read-only
  // entries.
  SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path.c_str());
    return;
  }
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    // Names are collected first and deleted only after FindClose, so that nothing is removed while
    // the search is still running.
    std::vector<std::wstring> names;
    do {
      const std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    for (const std::wstring& name : names) removeTree(path + L"\\" + name);
  }
  // By this point the folder holds nothing more, so it can go.
  RemoveDirectoryW(path.c_str());
}

}  // namespace

// Builds a folder name from the process id, the tick count and a counter, for example
// "quorla-test-4242-98765-1" under the temp path, which ends with a backslash. The counter is
// static, so two TempDirs made in the same tick still differ.
TempDir::TempDir() {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  static unsigned counter = 0;
  for (;;) {
    std::wstring candidate = std::wstring(base) + L"quorla-test-" + std::to_wstring(GetCurrentProcessId()) +
                             L"-" + std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = utf8(candidate);
      return;
    }
    // Only a name collision retries; any other failure throws, so a TempDir that was constructed
    // always owns a real folder.
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot make a temp folder");
  }
}

TempDir::~TempDir() { removeTree(wide(path_)); }

// The old directory is saved before the change. If entering the folder throws, the destructor
// never runs, and the working directory stays where it was.
WorkingDirectory::WorkingDirectory(const std::string& folder) {
  wchar_t current[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, current);
  previous_.assign(current, length);
  if (!SetCurrentDirectoryW(wide(folder).c_str())) throw std::runtime_error("cannot enter " + folder);
}

WorkingDirectory::~WorkingDirectory() { SetCurrentDirectoryW(previous_.c_str()); }

// CREATE_ALWAYS truncates an existing file. A share mode of 0 keeps others out while the content
// goes out in a single write.
void writeFile(const std::string& path, const std::string& content) {
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path);
  DWORD put = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &put, nullptr);
  CloseHandle(file);
}

// Opens with read, write and delete sharing, so a file that another process still holds open can
// still be read. Any failure to open reads as empty text, so a missing file and an unreadable one
// look the same.
std::string readFile(const std::string& path) {
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string content;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  return content;
}

DWORD attributes(const std::string& path) { return GetFileAttributesW(wide(path).c_str()); }

bool exists(const std::string& path) { return attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool isDirectory(const std::string& path) {
  const DWORD attrs = attributes(path);
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Changes only the read-only bit and leaves every other attribute as it was.
void setReadOnly(const std::string& path, bool readOnly) {
  const DWORD attrs = attributes(path);
  SetFileAttributesW(wide(path).c_str(),
                     readOnly ? (attrs | FILE_ATTRIBUTE_READONLY) : (attrs & ~FILE_ATTRIBUTE_READONLY));
}

void makeFolder(const std::string& path) {
  // This also throws when the folder already exists.
  if (!CreateDirectoryW(wide(path).c_str(), nullptr)) throw std::runtime_error("cannot make " + path);
}

// Asks for US English first, so that expected texts match on any machine. When that language is
// not available it falls back to language 0, which lets the system choose. System messages end in
// "\r\n", which the loop strips.
std::string systemMessage(DWORD code) {
  wchar_t buffer[1024];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, 1024, nullptr);
  if (length == 0)
    length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                            1024, nullptr);
  std::wstring message(buffer, length);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n')) message.pop_back();
  return utf8(message);
}

std::string fakeAppPath() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder(self, length);
  // Cuts the path at its last separator, leaving the folder of the running test program.
  folder.erase(folder.find_last_of(L"\\/"));
  return utf8(folder) + "\\fake_quorla.exe";
}

// Polls every 20 ms until the deadline; 1.5 seconds becomes 1500 ms. It returns true at once if
// the file is already there.
bool waitForFile(const std::string& path, double seconds) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  while (!exists(path)) {
    if (GetTickCount64() > deadline) return false;
    Sleep(20);
  }
  return true;
}

std::map<std::string, std::string> readRecord(const std::string& path) {
  std::map<std::string, std::string> record;
  std::istringstream lines(readFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t equals = line.find('=');
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". Lines without '=' are
    // skipped, and a later duplicate key overwrites an earlier one.
    if (equals != std::string::npos) record[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return record;
}

// The command line goes in as a mutable buffer, since CreateProcessW may write to it. An empty
// folder makes the child inherit this process's working directory.
Child::Child(const std::string& program, const std::string& commandLine, const std::string& folder) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::wstring line = wide(commandLine);
  const std::wstring app = wide(program);
  const std::wstring dir = wide(folder);
  if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &startup, &info_))
    info_ = {};
}

Child::~Child() {
  if (!info_.hProcess) return;
  // A zero timeout only tests the process. One still running is terminated with exit code 1, then
  // given up to 10 s to end.
  if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(info_.hProcess, 1);
    WaitForSingleObject(info_.hProcess, 10000);
  }
  CloseHandle(info_.hThread);
  CloseHandle(info_.hProcess);
}

long Child::wait(double seconds) {
  if (!info_.hProcess) return -1;
  // A timeout or a failed wait both give -1, the same as a process that never started.
  if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(seconds * 1000)) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(info_.hProcess, &code);
  return static_cast<long>(code);
}

// Only the pointers key and name are kept, so the caller's strings must outlive this object.
// RRF_NOEXPAND keeps an expandable string unexpanded, so it is restored byte for byte. A missing
// value leaves saved_ empty, and the destructor then removes the value.
RegistryValue::RegistryValue(HKEY root, const wchar_t* key, const wchar_t* name)
    : root_(root), key_(key), name_(name) {
  DWORD size = 0;
  DWORD type = 0;
  if (RegGetValueW(root_, key_, name_, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) != ERROR_SUCCESS) return;
  std::string data(size, '\0');
  if (RegGetValueW(root_, key_, name_, RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(), &size) == ERROR_SUCCESS) {
    data.resize(size);
    saved_ = Saved{type, data};
  }
}

RegistryValue::~RegistryValue() {
  if (saved_)
    set(saved_->type, saved_->data.data(), saved_->data.size());
  else
    remove();
}

void RegistryValue::set(DWORD type, const void* data, std::size_t size) {
  RegSetKeyValueW(root_, key_, name_, type, data, static_cast<DWORD>(size));
}

void RegistryValue::setDword(DWORD value) { set(REG_DWORD, &value, sizeof value); }

// The size counts the terminating null in bytes: L"ab" gives 3 × 2 = 6.
void RegistryValue::setString(const std::wstring& value) {
  set(REG_SZ, value.c_str(), (value.size() + 1) * sizeof(wchar_t));
}

// Each string keeps its own null, and one more null ends the block. {L"a", L"b"} becomes
// "a\0b\0\0", which is 5 characters or 10 bytes; an empty vector gives a single null.
void RegistryValue::setMultiString(const std::vector<std::wstring>& values) {
  std::wstring block;
  for (const std::wstring& value : values) block += value + L'\0';
  block += L'\0';
  set(REG_MULTI_SZ, block.data(), block.size() * sizeof(wchar_t));
}

// Deletes only the named value; the key itself stays.
void RegistryValue::remove() { RegDeleteKeyValueW(root_, key_, name_); }

}  // namespace winsupport
