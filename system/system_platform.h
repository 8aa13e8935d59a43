#pragma once
// What the portable part of the system layer (system.cpp) asks of each
// platform's file.
#include <cstddef>
#include <string>

namespace sys::platform {

// Makes room in `buffer` for `size` bytes about to be appended, in the
// cheapest memory the platform offers for a buffer of that size.
void reserveForContent(std::string& buffer, std::size_t size);

}  // namespace sys::platform
