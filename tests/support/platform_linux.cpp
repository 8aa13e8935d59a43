#include "support/platform.h"

namespace testing_support {

bool onWindows() { return false; }

long codeOf(const Reason& reason) { return reason.linuxCode; }

std::string textOf(const Reason& reason) { return reason.linuxText; }

}  // namespace testing_support
