// The Windows side of the file helpers.
#include <windows.h>

#include "support/files.h"
#include "support/win_support.h"

namespace testing_support {

// An exclusive open fails while any handle to the file is open.
bool isHeldOpen(const std::string& path) {
  HANDLE probe = CreateFileW(winsupport::wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace testing_support
