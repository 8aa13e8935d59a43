#pragma once
// What the portable part of the system layer (system.cpp) asks of each
// platform: files_linux.cpp and files_win32.cpp provide it, and
// mapped_file_linux.cpp / _win32.cpp the mapping of a file.
#include <cstddef>
#include <cstdint>
#include <string>

namespace sys::platform {

// Maps the whole of an open file (its handle) read-only; an empty file gives
// no mapping. Returns 0 when it worked, else the system's error code.
long mapWhole(std::intptr_t handle, const char*& data, std::size_t& size);
// Releases a mapping that mapWhole made.
void unmap(const char* data, std::size_t size);

// The handle of a file that is not open.
constexpr std::intptr_t kNoHandle = -1;
// Closes an open file's handle. Returns 0 when it worked, else the system's
// error code; the handle is gone either way.
long closeHandle(std::intptr_t handle);

// Whether a folder stands at `path` (following a link there).
bool isDirectory(const std::string& path);
// Makes the one folder `path`; true when it was made or something stood
// there already.
bool makeDirectory(const std::string& path, unsigned permissions);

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
