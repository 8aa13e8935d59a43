/*
 * Linux answers to the platform questions: a reason's Linux columns, and cutting a mapped file
 * with truncate(2), which a mapping does not prevent.
 */
#include "support/platform.h"

#include <unistd.h>

namespace testing_support {

bool onWindows() { return false; }

long codeOf(const Reason& reason) { return reason.linuxCode; }

std::string textOf(const Reason& reason) { return reason.linuxText; }

bool cutShortUnderTheMapping(const std::string& path, long size) { return truncate(path.c_str(), size) == 0; }

}  // namespace testing_support
