/*
 * Gives tests that run inside a Windows program ways to detect Wine, poll for a condition, edit
 * file attributes, format system errors and find the fake app. Child starts a process and, if it
 * is still running at destruction, ends it. RegistryValue saves one value at construction; its
 * setters overwrite it, and its destructor writes the saved value back or deletes the value if
 * none existed.
 */
#include "support/win_support.h"

#include <chrono>

#include "system/system.h"

namespace winsupport {

bool runningOnWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports wine_get_version and Windows' does not.
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool waitFor(const std::function<bool()>& ready, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    Sleep(50);
  }
  // A last check after the deadline counts a condition that became true during the final sleep;
  // with zero seconds, `ready` runs exactly once.
  return ready();
}

DWORD attributes(const std::string& path) { return GetFileAttributesW(wide(path).c_str()); }

void setReadOnly(const std::string& path, bool readOnly) {
  const DWORD attrs = attributes(path);
  // Only the read-only bit changes; the other attribute bits are kept.
  SetFileAttributesW(wide(path).c_str(),
                     readOnly ? (attrs | FILE_ATTRIBUTE_READONLY) : (attrs & ~FILE_ATTRIBUTE_READONLY));
}

std::string systemMessage(DWORD code) {
  wchar_t buffer[1024];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, 1024, nullptr);
  // Falls back to the default language when no US English message exists for `code`.
  if (length == 0)
    length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                            1024, nullptr);
  return sys::trimTrailingLineBreaks(utf8(std::wstring(buffer, length)));
}

std::string fakeAppPath() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder(self, length);
  // Drops the last separator and file name: "C:\t\tests.exe" gives "C:\t\fake_quorla.exe".
  folder.erase(folder.find_last_of(L"\\/"));
  return utf8(folder) + "\\fake_quorla.exe";
}

Child::Child(const std::string& program, const std::string& commandLine, const std::string& folder) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // CreateProcessW may write into the command line, so it gets a modifiable copy.
  std::wstring line = wide(commandLine);
  const std::wstring app = wide(program);
  const std::wstring dir = wide(folder);
  if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &startup, &info_))
    info_ = {};
}

Child::~Child() {
  if (!info_.hProcess) return;
  // A child still running is terminated with exit code 1 and given up to ten seconds to end before
  // its handles close.
  if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(info_.hProcess, 1);
    WaitForSingleObject(info_.hProcess, 10000);
  }
  CloseHandle(info_.hThread);
  CloseHandle(info_.hProcess);
}

long Child::wait(double seconds) {
  if (!info_.hProcess) return -1;
  // A timeout and a failed wait both give -1.
  if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(seconds * 1000)) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(info_.hProcess, &code);
  return static_cast<long>(code);
}

RegistryValue::RegistryValue(HKEY root, const wchar_t* key, const wchar_t* name)
    : root_(root), key_(key), name_(name) {
  DWORD size = 0;
  DWORD type = 0;
  // The first call only asks for the size; a missing value leaves saved_ empty, so the destructor
  // deletes the value.
  if (RegGetValueW(root_, key_, name_, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) != ERROR_SUCCESS) return;
  std::string data(size, '\0');
  if (RegGetValueW(root_, key_, name_, RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(), &size) == ERROR_SUCCESS) {
    // The second call may report fewer bytes than the first, so the data is trimmed to that size.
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

void RegistryValue::setString(const std::wstring& value) {
  set(REG_SZ, value.c_str(), (value.size() + 1) * sizeof(wchar_t));
}

void RegistryValue::setMultiString(const std::vector<std::wstring>& values) {
  std::wstring block;
  // Each string gets a null and the block a final one: {"a","b"} gives "a\0b\0\0", 10 bytes.
  for (const std::wstring& value : values) block += value + L'\0';
  block += L'\0';
  set(REG_MULTI_SZ, block.data(), block.size() * sizeof(wchar_t));
}

void RegistryValue::remove() { RegDeleteKeyValueW(root_, key_, name_); }

}  // namespace winsupport
