// Processes on Windows: CreateProcessW with the null device on the standard
// streams and an explicit list of inherited handles, the environment block
// and command line of the new process, the end of the updater, the
// process's own mitigation settings, and the environment.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <utility>
#include <vector>

#include "system/system.h"
#include "system/system_win32.h"

namespace sys {

namespace win32 {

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

namespace {

// Closes a kernel handle on every way out.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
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
  const std::string value = environment("SYSTEMROOT");
  return value.empty() ? windowsFolder() : win32::widen(value);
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
  const std::wstring program = win32::widen(path);
  std::wstring commandLine = win32::commandLineArgument(program);
  std::wstring block = currentEnvironmentBlock();
  PROCESS_INFORMATION started{};
  const BOOL created = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                                      block.data(), nullptr, &startup.StartupInfo, &started);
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

namespace {

// As the Windows SDK declares it; older MinGW headers lack it.
struct RedirectionTrustPolicy {
  DWORD flags;  // bit 0: enforce, bit 1: audit only
};
constexpr int kProcessRedirectionTrustPolicy = 16;  // PROCESS_MITIGATION_POLICY
using SetMitigationPolicy = BOOL(WINAPI*)(int policy, PVOID buffer, SIZE_T length);

}  // namespace

void refuseUntrustedRedirections() {
  // Windows 10 (1809 and later, with updates) and Windows 11 have it: a
  // junction that a user without administrator rights planted (in a folder
  // made under C:\, where any user may add entries) is then not followed,
  // even when an administrator runs the updater.
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto set = kernel ? reinterpret_cast<SetMitigationPolicy>(
                                reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetProcessMitigationPolicy")))
                          : nullptr;
  if (!set) return;
  RedirectionTrustPolicy policy{1};
  set(kProcessRedirectionTrustPolicy, &policy, sizeof policy);  // refused where unknown: go on without
}

// The process's environment itself, the one a new process inherits, rather
// than the C runtime's copy of it.
std::string environment(const char* name) {
  const std::wstring wideName = win32::widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};  // unset, or set and empty
    if (length < value.size()) {
      value.resize(length);
      return win32::narrow(value);
    }
    value.resize(length);  // the size asked for, with its null character
  }
}

}  // namespace sys
