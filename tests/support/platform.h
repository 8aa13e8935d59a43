#pragma once
// What a test expects that differs between the platforms: the columns of a
// table that hold one value for Linux and one for Windows.
#include <string>

namespace testing_support {

bool onWindows();

template <typename T>
struct PerPlatform {
  T forLinux;
  T forWindows;
};

template <typename T>
const T& forThisPlatform(const PerPlatform<T>& value) {
  return onWindows() ? value.forWindows : value.forLinux;
}

// The system's reason for one failure: on Linux the error number and its
// English text; on Windows the error code, whose text is the system's own
// message for it (Wine words many of them differently from Windows).
struct Reason {
  long linuxCode;
  const char* linuxText;
  long windowsCode;
};
long codeOf(const Reason& reason);
std::string textOf(const Reason& reason);

// Cuts the file at `path` to `size` bytes while this process has it mapped,
// as another program (or a disk that fails) would: on Linux with truncate;
// under Wine through a program of the host, since Windows itself refuses to
// cut a mapped file. False where it cannot be done (Windows proper).
bool cutShortUnderTheMapping(const std::string& path, long size);

}  // namespace testing_support
