// The parts of the system layer that are the same on every platform.
#include "system/system.h"

#include <utility>
#include <vector>

#include "system/system_platform.h"

namespace sys {

std::string fileErrorText(const char* op, const std::string& path, long code) {
  return std::string(op) + " " + path + ": " + reason(code);
}

ReadAllResult readWholeFile(const std::string& path) {
  ReadAllResult result;
  OpenResult opened = openFile(path, OpenMode::Read);
  if (opened.error) {
    result.error = std::move(opened.error);
    return result;
  }
  // Room for the whole file up front: grown by doubling, the text would copy
  // its bytes again at every step and hold up to one and a half copies.
  const std::int64_t size = opened.file.size();
  if (size > 0) platform::reserveForContent(result.content, static_cast<std::size_t>(size));
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ReadResult got = opened.file.read(buffer.data(), buffer.size());
    if (got.error) {
      result.content.clear();
      result.error = std::move(got.error);
      return result;
    }
    if (got.count == 0) break;
    result.content.append(buffer.data(), got.count);
  }
  return result;
}

}  // namespace sys
