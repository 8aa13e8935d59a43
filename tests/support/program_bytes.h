#pragma once
// Programs as the installation tests write them, and a comparison of file
// content that does not print a large program's bytes.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "support/files.h"

namespace testing_support {

// Binary, with NUL bytes, and longer than one 32 KiB read.
inline std::string programBytes(char seed, std::size_t size = 100000) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) % 251);
  return bytes;
}

inline testing::AssertionResult holds(const std::string& path, const std::string& bytes) {
  const std::string content = readFile(path);
  if (content == bytes) return testing::AssertionSuccess();
  return testing::AssertionFailure() << path << " holds " << content.size() << " other bytes, not the expected "
                                     << bytes.size();
}

}  // namespace testing_support
