#pragma once
// Line break opportunities by the Unicode line breaking rules (UAX #14), for
// the scripts that do not separate their words by blanks. One file per
// platform: unicode_breaks_unibreak.cpp (libunibreak) and
// unicode_breaks_win32.cpp (Uniscribe, the system's own line breaker: no
// libunibreak is built for Windows).
#include <vector>

namespace gui::text {

// allowed[k] tells whether a line may start at character k of `codes`;
// allowed[0] is always false.
std::vector<bool> unicodeBreakOpportunities(const std::vector<char32_t>& codes);

}  // namespace gui::text
