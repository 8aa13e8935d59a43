// Texts from the system on POSIX systems: error messages in English whatever
// the locale, and the simple upper case of a character from the C library's
// tables.
#include "system/system.h"

#include <locale.h>
#include <string.h>
#include <wctype.h>

#include <string>
#include <utility>

namespace sys {

namespace {

// Error texts are always the English ones, whatever locale the GUI toolkit
// or a library may have switched the process to.
locale_t englishMessages() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

// strerror_r comes in two flavours; accept either.
[[maybe_unused]] const char* pickMessage(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* pickMessage(const char* result, const char*) { return result; }

}  // namespace

std::string reason(long code) {
  const int number = static_cast<int>(code);
  std::string text;
  if (locale_t locale = englishMessages()) {
    if (const char* message = strerror_l(number, locale)) text = message;
  }
  if (text.empty()) {
    char buffer[256] = {};
    const char* message = pickMessage(strerror_r(number, buffer, sizeof buffer), buffer);
    text = message ? message : "Unknown error " + std::to_string(code);
  }
  return trimTrailingLineBreaks(std::move(text));
}

char32_t toUpperSimple(char32_t c) {
  static const locale_t locale = [] {
    locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (!made) made = newlocale(LC_CTYPE_MASK, "C.utf8", locale_t{});
    return made;
  }();
  if (!locale || c > 0x10FFFF) return c;
  const wint_t upper = towupper_l(static_cast<wint_t>(c), locale);
  return static_cast<char32_t>(upper);
}

}  // namespace sys
