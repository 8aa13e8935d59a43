#pragma once
// Installation: the integrity check of the staged executable, its move into
// place, and the start of the new program.
#include <cstddef>
#include <string>
#include <string_view>

#include "system/error.h"
#include "system/system.h"

// White space removed at both ends: ASCII white space, and beyond ASCII the
// Unicode White_Space characters where that end is valid UTF-8.
std::string_view trimSpace(std::string_view text);

// The new program on its way into place, written as the integrity check
// reads the staged executable: every byte the check reads goes into it, so
// that what is installed is exactly what was checked, whatever happens to the
// staged file afterwards. It is made beside the target (TARGET.new, afresh and
// exclusively) and moved over the target in one step once flushed, so that
// the target always holds the old or the new program. Where no new file can
// be made beside the target (a folder that takes no new entries), the checked
// bytes are kept in memory, one copy of the program, and the target is
// written in place when it can be opened for writing. Unless it was
// installed, TARGET.new is removed when this goes.
class NewProgram {
 public:
  explicit NewProgram(const std::string& target);
  ~NewProgram();
  NewProgram(const NewProgram&) = delete;
  NewProgram& operator=(const NewProgram&) = delete;

  // Takes the next bytes; a failed write is kept for install() to report.
  void append(const char* data, std::size_t size);
  // Puts what was appended in place of the target. Every failure names the
  // target, with the word of the operation that failed on it: "open TARGET:
  // REASON" when it cannot be taken over, "write TARGET: REASON" when the new
  // program cannot be written or flushed (a full disk), "close TARGET: REASON".
  MaybeError install();

 private:
  MaybeError writeInPlace();

  std::string target_, fresh_;
  sys::File file_;      // TARGET.new, while it is ours
  bool made_ = false;   // TARGET.new was made, and is ours to remove
  std::string kept_;    // the bytes, where TARGET.new could not be made
  MaybeError failure_;  // the first failed write
};

// Compares the SHA-256 of the file at `path` (lower-case hex) with `expected`,
// ignoring ASCII letter case. A mismatch gives
// "хеш не совпал. Ожидали: EXPECTED, получили: COMPUTED". A link at `path`
// is not followed (its open fails).
MaybeError checkSHA256(const std::string& path, const std::string& expected);
// The same over an open file, from its first byte; every byte read also goes
// to `copy`, when one is given.
MaybeError checkSHA256(sys::File& file, const std::string& expected, NewProgram* copy = nullptr);

// Puts the staged executable's content in place of `target`, as NewProgram
// does; the staged file is opened without following a link.
MaybeError replaceBinary(const std::string& stagedPath, const std::string& target);

// Starts `target` and ends the updater with status 0, whether the start
// worked or not.
[[noreturn]] void launchApp(const std::string& target);
