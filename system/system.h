#pragma once
// Files, folders, error texts, processes and the SHA-256 digest: everything the
// updater asks of the operating system. What is the same everywhere is in
// system.cpp; system_platform.h lists what each platform provides, one file
// per concern. Paths are UTF-8 throughout.
//
// File error texts follow one form: the operation word ("open", "read",
// "write", "close", ...), a blank, the path exactly as given, ": " and the
// system's reason for the failure.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "system/error.h"

namespace sys {

// The system's reason for an error code (errno on Linux, GetLastError on
// Windows), without trailing line breaks.
std::string reason(long code);

// `text` without the carriage returns and line feeds at its end, which system
// and library messages often carry.
std::string trimTrailingLineBreaks(std::string text);

// "OP PATH: REASON"
std::string fileErrorText(const char* op, const std::string& path, long code);

enum class OpenMode {
  Read,              // read only; the file must exist
  ReadNoFollow,      // read only, the name itself: a link there, or anything but a file or
                     // a folder (a pipe, a device), fails the open; so does a folder named
                     // in the path that is not a plain one (see createFresh)
  CreateReadWrite,   // read and write, created when missing, truncated when present
  CreateWriteOnly,   // write only, created when missing, truncated when present
};

class MappedFile;
struct MapResult;

struct ReadResult {
  std::size_t count = 0;  // 0 with no error: the end of the file
  MaybeError error;
};

// An open file; closed when it goes out of scope (the result of that close is
// not looked at: call close() to see it).
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool isOpen() const;
  // The size of the open file in bytes; -1 when the system cannot tell.
  std::int64_t size() const;
  const std::string& path() const { return path_; }

  ReadResult read(void* buffer, std::size_t size);
  // Writes all of data; a write that stores less without a system error fails
  // with "short write".
  MaybeError write(const void* data, std::size_t size);
  // Back to the first byte, for reading what was written.
  MaybeError rewind();
  // Whether `path` still names this open file itself (not a link to it).
  bool isAt(const std::string& path) const;
  // Flushes the file's content to the disk. A failure is reported as a failed
  // write ("write PATH: REASON"): the data did not reach the disk.
  MaybeError sync();
  MaybeError close();

 private:
  friend struct FileAccess;
  friend MapResult mapFile(const std::string& path);
  std::string path_;
  std::intptr_t handle_ = -1;
};

struct OpenResult {
  File file;
  MaybeError error;  // "open PATH: REASON"
};

// permissions: POSIX mode bits for a created file (0666, 0755); on Windows only
// the owner-write bit counts (without it the file is made read-only).
OpenResult openFile(const std::string& path, OpenMode mode, unsigned permissions = 0666);

// Writing where others may plant names: the staging folder and the
// application folder. The file is made afresh and exclusively, relative to
// its folder's own handle: whatever stood at its name (a link, a file with
// other names, a pipe, a leftover) is removed first and never written
// through, and a name planted between the removal and the creation is never
// followed (the creation is tried a few times). A folder at the name fails
// as "open PATH: REASON". The folder named in the path, when there is one,
// must be a plain folder: a link, a junction or a mount point there fails the
// open too. The file is open for reading and writing; others may read it but
// not write it: on Windows no other program may open it for writing or
// delete it while it is open; on Linux it is never writable by group or
// others, whatever the umask. `shownAs`, when given, is the path that the
// file's error texts name (a file written under a temporary name for another).
OpenResult createFresh(const std::string& path, unsigned permissions, const std::string& shownAs = {});

// Opens the existing file at `path` for writing and cuts it to length zero,
// keeping the file itself (where its folder takes no new names): only a
// regular file with no other name is written in place; a link, a pipe or a
// file with other names is removed and the file made afresh as createFresh
// does, and so is a missing file; an empty folder gives way.
// Errors: "open PATH: REASON".
OpenResult rewriteInPlace(const std::string& path, unsigned permissions);

struct ReadAllResult {
  std::string content;
  MaybeError error;  // "open PATH: REASON" or "read PATH: REASON"
};
// The file at `path`, whose name is not followed when it is a link.
ReadAllResult readWholeFile(const std::string& path);
// The whole content of an open file, from its first byte.
ReadAllResult readWholeFile(File& file);

// A file's whole content, mapped read-only into this process: the file's own
// pages, not a copy of them. Unmapped and closed when it goes out of scope.
// A page that cannot be read (the file cut short under the mapping) faults
// when touched: map only files that no one cuts short, such as the system's
// fonts.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  friend MapResult mapFile(const std::string& path);
  std::string path_;
  File source_;  // open while mapped, as Windows keeps it
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

struct MapResult {
  MappedFile content;
  MaybeError error;  // "open PATH: REASON" or "read PATH: REASON"
};
// Maps the whole file at `path` for reading.
MapResult mapFile(const std::string& path);

// Makes a folder and every missing parent. Returns false when it is not there
// afterwards.
bool makeDirectories(const std::string& path, unsigned permissions = 0755);
// Removes a file or a folder with everything in it, as far as it goes.
void removeAll(const std::string& path);
void removeFile(const std::string& path);

// Moves `from` over `to` in one atomic step, replacing what stands there: a
// file (also a read-only one) or an empty folder. Error: "open TO: REASON",
// as the target that could not be taken over.
// While another program holds either file for a moment (a virus scanner or
// an indexer looking at a new program), the move is tried again for about 2
// seconds; any other failure is reported at once.
MaybeError replaceFile(const std::string& from, const std::string& to);

// folder + separator + name, cleaned ("./updates_temp" + "Quorla.exe" gives
// "updates_temp/Quorla.exe"; on Windows "updates_temp\Quorla.exe").
std::string joinPath(const std::string& folder, const std::string& name);

// Starts `path` as a new process: argument zero is `path` and there are no
// others, the working directory and environment are this process's, the
// three standard streams are the null device, nothing else is inherited, no
// search path is used. Returns whether the start worked.
bool startProcess(const std::string& path);

void sleepMilliseconds(int milliseconds);

// Windows: the process no longer follows junctions and links that a user
// without administrator rights made, where the system offers that
// (redirection trust); nothing elsewhere, or where it is not offered.
void refuseUntrustedRedirections();

// Ends the process at once with `status`, from any thread, without running
// destructors or waiting for other threads.
[[noreturn]] void exitProcess(int status);

// An interrupt or termination request ends the process at once with `status`.
void exitOnTerminationRequest(int status);

// The simple Unicode upper-case mapping of one code point (itself when it has
// none).
char32_t toUpperSimple(char32_t c);

// A setting from the environment; empty when unset.
std::string environment(const char* name);

// SHA-256 over a byte stream.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t size);
  std::array<std::uint8_t, 32> finish();

 private:
  void* state_;
};

}  // namespace sys
