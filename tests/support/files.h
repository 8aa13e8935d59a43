#pragma once
// A temporary folder and a working directory for one test, and small file
// helpers. They reach the file system through std::filesystem and the C++
// streams, not through the file operations of the system layer under test,
// and mean the same on every platform; paths are UTF-8, as in the program.
#include <cstdint>
#include <string>

namespace testing_support {

// A fresh folder under the system's temporary folder, removed with everything
// in it (read-only entries too) at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // The folder joined with `name` by the platform's separator.
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

// Makes `folder` the working directory for the life of the object.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& folder);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::string previous_;
};

// `mode` as POSIX permission bits; on Windows a mode without the owner-write
// bit makes the file read-only.
void writeFile(const std::string& path, const std::string& content, unsigned mode = 0644);
std::string readFile(const std::string& path);  // empty when missing
std::uint64_t fileSize(const std::string& path);  // 0 when missing
void makeFolder(const std::string& path);
bool exists(const std::string& path);  // a dangling link exists too
bool isDirectory(const std::string& path);
// The owner may not write it: no owner-write bit on Linux, the read-only
// attribute on Windows.
bool isReadOnly(const std::string& path);
// Whether the file is held open: by this process on Linux, by any process on
// Windows (where an open handle stands in the way of an exclusive open).
bool isHeldOpen(const std::string& path);
// Linux: whether this machine lets a test mount a tmpfs in a mount namespace
// of its own (a small disk that fills up, a mount point planted in a folder).
bool canMountTmpfs();

// Linux only: how many descriptors this process has open.
int openDescriptorCount();
// The lower-case hex SHA-256 of a byte string, from the system's library
// (OpenSSL, CNG), not the code under test; sha256Digest gives its 32 bytes
// (per platform: files_linux.cpp, files_win32.cpp).
std::string sha256Hex(const std::string& bytes);
std::string sha256Digest(const std::string& bytes);

}  // namespace testing_support
