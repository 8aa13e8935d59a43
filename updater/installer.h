#pragma once
// Installation: the integrity check of the staged executable, its move into
// place, and the start of the new program.
#include <string>
#include <string_view>

#include "system/error.h"

// White space removed at both ends: ASCII white space, and beyond ASCII the
// Unicode White_Space characters where that end is valid UTF-8.
std::string_view trimSpace(std::string_view text);

// Compares the SHA-256 of the file at `path` (lower-case hex) with `expected`,
// ignoring ASCII letter case. A mismatch gives
// "хеш не совпал. Ожидали: EXPECTED, получили: COMPUTED".
MaybeError checkSHA256(const std::string& path, const std::string& expected);

// Puts the staged executable's content in place of `target`: written to a new
// file beside the target, flushed to the disk, then moved over the target in
// one step, so that the target always holds either the old or the new program.
MaybeError replaceBinary(const std::string& stagedPath, const std::string& target);

// Starts `target` and ends the updater with status 0, whether the start
// worked or not.
[[noreturn]] void launchApp(const std::string& target);
