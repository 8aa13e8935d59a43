#pragma once
// Everything a port of the system layer provides. system.cpp holds what is
// the same everywhere; each platform provides the rest, one file per concern:
//
//   files_       File::read, write, sync, rewind, isAt, size; openFile,
//                createFresh, rewriteInPlace; removeAll, removeFile; and, below,
//                closeHandle, isDirectory, makeDirectory, moveReplacing,
//                isMomentaryHold, pathSeparator, isPathSeparator, volumeLength
//   mapped_file_ mapWhole and unmap, below
//   process_     startProcess, sleepMilliseconds, exitProcess,
//                exitOnTerminationRequest, environment,
//                refuseUntrustedRedirections
//   text_        reason, toUpperSimple
//   sha256_      Sha256 (on the platform's crypto library)
//
// The functions named without a declaration here are declared, with what
// they promise, in system.h.
//
// Windows: files_, mapped_file_, process_, text_win32.cpp and sha256_cng.cpp.
// POSIX systems share files_, mapped_file_, process_, text_posix.cpp and
// sha256_openssl.cpp, which ask each system for the little that POSIX lacks
// (the last section); Linux gives it in files_linux.cpp and process_linux.cpp.
#include <cstddef>
#include <cstdint>
#include <string>

#ifndef _WIN32
#include <spawn.h>
#endif

namespace sys::platform {

// ---- mapped_file_ -------------------------------------------------------------

// Maps the whole of an open file (its handle) read-only; an empty file gives
// no mapping. Returns 0 when it worked, else the system's error code.
long mapWhole(std::intptr_t handle, const char*& data, std::size_t& size);
// Releases a mapping that mapWhole made.
void unmap(const char* data, std::size_t size);

// ---- files_ -------------------------------------------------------------------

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

#ifndef _WIN32
// ---- What the POSIX files ask of each system -------------------------------

// Whether the open folder is the root of a mount that its device number does
// not tell (a bind mount of the same file system); false where the system
// cannot say.
bool isMountRoot(int folder);

// Adds to a spawn's actions the closing of every descriptor from `lowest` up.
// Returns whether it was added.
bool closeFromOnSpawn(posix_spawn_file_actions_t& actions, int lowest);
#endif

}  // namespace sys::platform
