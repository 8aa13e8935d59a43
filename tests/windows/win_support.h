#pragma once
// Fixtures of the Windows tests: a temporary folder, file helpers that talk
// to the wide-character API directly (not through the code under test), the
// working directory, and the stand-in for Quorla.exe.
#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace winsupport {

std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& wide);

// A fresh folder under the user's temp folder, removed with everything in it
// (read-only entries too) at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// Makes the folder the working directory for the life of the object.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& folder);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::wstring previous_;
};

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);  // empty when missing
bool exists(const std::string& path);
bool isDirectory(const std::string& path);
DWORD attributes(const std::string& path);  // INVALID_FILE_ATTRIBUTES when missing
void setReadOnly(const std::string& path, bool readOnly);
void makeFolder(const std::string& path);
// The system's message for a code, trimmed, as a test expects to see it.
std::string systemMessage(DWORD code);

// fake_quorla.exe, built beside the test programs.
std::string fakeAppPath();
// Waits (up to `seconds`) for a file to appear; false if it does not.
bool waitForFile(const std::string& path, double seconds);
// "key=value" lines of the stand-in's record.
std::map<std::string, std::string> readRecord(const std::string& path);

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
  // Exit code, or -1 if it still runs after `seconds`.
  long wait(double seconds);

 private:
  PROCESS_INFORMATION info_{};
};

}  // namespace winsupport
