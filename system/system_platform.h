#pragma once
// What the portable part of the system layer (system.cpp) asks of each
// platform: files_linux.cpp and files_win32.cpp provide all of it.
#include <cstddef>
#include <string>

namespace sys::platform {

// Makes room in `buffer` for `size` bytes about to be appended, in the
// cheapest memory the platform offers for a buffer of that size.
void reserveForContent(std::string& buffer, std::size_t size);

// The separator that joinPath writes, and whether `c` separates elements of a
// path ('/' everywhere, '\' on Windows too).
char pathSeparator();
bool isPathSeparator(char c);
// The length of the volume at the start of `path` that cleaning keeps as it
// is ("C:", "\\server\share" on Windows); 0 when there is none.
std::size_t volumeLength(const std::string& path);

// Moves `from` over `to` once, replacing a file (also a read-only one) or an
// empty folder there, and makes the new name durable. Returns 0 when it
// worked, else the system's error code.
long moveReplacing(const std::string& from, const std::string& to);
// Whether a move failed with `code` only because another program holds one
// of the files for a moment, so that the same move may work shortly after.
bool isMomentaryHold(long code);

}  // namespace sys::platform
