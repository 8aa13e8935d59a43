/*
 * Answers the test support's platform questions for Windows: always Windows, and reasons carry a
 * Windows error code and its system message.
 */
#include "support/platform.h"
#include "win_support.h"

namespace testing_support {

bool onWindows() { return true; }

long codeOf(const Reason& reason) { return reason.windowsCode; }

std::string textOf(const Reason& reason) {
  return winsupport::systemMessage(static_cast<DWORD>(reason.windowsCode));
}

}  // namespace testing_support
