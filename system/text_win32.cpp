// Texts at the boundary to Windows: UTF-8 inside the program and UTF-16 in
// the wide-character API, the system's messages for error codes, and the
// simple upper case of a character from the invariant locale.
#include <windows.h>

#include <initializer_list>
#include <string>

#include "system/characters.h"
#include "system/system.h"
#include "system/system_win32.h"

namespace sys {

namespace win32 {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

}  // namespace win32

std::string reason(long code) {
  const DWORD error = static_cast<DWORD>(code);
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  for (DWORD language : {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD{0}}) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(flags, nullptr, error, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || !buffer) continue;
    std::wstring message(buffer, length);
    LocalFree(buffer);
    return trimTrailingLineBreaks(win32::narrow(message));
  }
  return "winapi error #" + std::to_string(error);
}

char32_t toUpperSimple(char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  const utf16::Units encoded = utf16::encode(c);
  const wchar_t source[2] = {static_cast<wchar_t>(encoded.unit[0]), static_cast<wchar_t>(encoded.unit[1])};
  const int length = static_cast<int>(encoded.count);
  // The invariant locale: the same mapping for every user (no Turkish dotted
  // capital I for i), one code point for one. Linguistic casing, because the
  // file-system table leaves out mappings such as ı to I and ς to Σ.
  wchar_t upper[2];
  const int got = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING, source, length,
                                upper, 2, nullptr, nullptr, 0);
  if (got != length) return c;
  if (length == 1) return upper[0];
  if (!utf16::isHighSurrogate(upper[0]) || !utf16::isLowSurrogate(upper[1])) return c;
  return utf16::combine(upper[0], upper[1]);
}

}  // namespace sys
