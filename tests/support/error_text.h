#pragma once
// The text of an error value, or "" when there is none: what a test compares.
#include <string>

#include "system/error.h"

namespace testing_support {

inline std::string errorText(const MaybeError& error) { return error ? error->text : ""; }

}  // namespace testing_support
