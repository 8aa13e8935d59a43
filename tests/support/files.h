#pragma once
// A temporary folder for one test, and small file helpers.
#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& content, unsigned mode = 0644);
std::string readFile(const std::string& path);  // empty when missing
bool exists(const std::string& path);
bool isDirectory(const std::string& path);
// How many descriptors this process has open.
int openDescriptorCount();
// Lower-case hex SHA-256 of a byte string.
std::string sha256Hex(const std::string& bytes);

}  // namespace testing_support
