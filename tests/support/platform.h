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

}  // namespace testing_support
