#pragma once
// Fixtures of the Windows-only tests: the attributes of files, the system's
// messages, the stand-in for Quorla.exe and processes started by a test.
// The portable helpers (temporary folder, working directory, file contents)
// come from support/files.h and are named here too.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "system/system_win32.h"

namespace winsupport {

using testing_support::exists;
using testing_support::isDirectory;
using testing_support::makeFolder;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::WorkingDirectory;
using testing_support::writeFile;

inline std::wstring wide(const std::string& text) { return sys::win32::widen(text); }
inline std::string utf8(const std::wstring& text) { return sys::win32::narrow(text); }

DWORD attributes(const std::string& path);  // INVALID_FILE_ATTRIBUTES when missing
void setReadOnly(const std::string& path, bool readOnly);
// The system's message for a code, as a test expects to see it: asked for
// here, since Wine words many messages differently from Windows.
std::string systemMessage(DWORD code);

// Whether this runs under Wine, which differs from Windows where the tests say.
bool runningOnWine();

// Waits until `ready` holds, for up to `seconds`.
bool waitFor(const std::function<bool()>& ready, double seconds);

// fake_quorla.exe, built beside the test programs.
std::string fakeAppPath();

// A registry value that a test sets, put back as it was (or removed) at the
// end of the test.
class RegistryValue {
 public:
  RegistryValue(HKEY root, const wchar_t* key, const wchar_t* name);
  ~RegistryValue();
  RegistryValue(const RegistryValue&) = delete;
  RegistryValue& operator=(const RegistryValue&) = delete;
  void setDword(DWORD value);
  void setString(const std::wstring& value);
  void setMultiString(const std::vector<std::wstring>& values);
  void remove();

 private:
  struct Saved {
    DWORD type;
    std::string data;
  };
  void set(DWORD type, const void* data, std::size_t size);
  HKEY root_;
  const wchar_t* key_;
  const wchar_t* name_;
  std::optional<Saved> saved_;
};

// A process started by a test; ended and closed with the object.
class Child {
 public:
  Child(const std::string& program, const std::string& commandLine, const std::string& folder);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return info_.hProcess != nullptr; }
  DWORD processId() const { return info_.dwProcessId; }
  // Exit code, or -1 if it still runs after `seconds`.
  long wait(double seconds);

 private:
  PROCESS_INFORMATION info_{};
};

}  // namespace winsupport
