#pragma once
// What the system layer on Windows offers beside the portable contract: the
// one UTF-8 <-> UTF-16 conversion of the program, for every layer that talks
// to the wide-character API, and helpers exposed for the layer's tests.
#include <functional>
#include <string>

namespace sys::win32 {

// UTF-8 <-> UTF-16 at the boundary to the wide-character API.
std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);

// The environment block for a new process, built from `current` (a block as
// GetEnvironmentStringsW gives it: NAME=VALUE\0...\0): names compare without
// case and a later entry replaces an earlier one; SYSTEMROOT=`systemRoot` is
// added when no entry names it; entries are sorted by name, case-insensitively,
// as CreateProcessW expects. The result ends with two null characters.
std::wstring environmentBlock(const wchar_t* current, const std::wstring& systemRoot);

// One command-line argument as the C runtime of the new program parses it
// back: unchanged unless it is empty or holds a blank, tab or quote.
std::wstring commandLineArgument(const std::wstring& argument);

// For tests: asked before each try of the replacing move in sys::replaceFile;
// a non-zero answer is taken as that try's error code and the move is not
// made. It puts a scanner's hold of a chosen length, or an access refusal, on
// the move's own path, or lets a test open a file just before a try. Unset in
// the program.
using MoveFault = std::function<unsigned long()>;
void setMoveFault(MoveFault fault);

}  // namespace sys::win32
