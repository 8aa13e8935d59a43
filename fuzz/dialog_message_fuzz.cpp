// The dialog's message over any text: at most its first character changes,
// and only to a single well-formed character; valid UTF-8 stays valid, and an
// empty text, an ill-formed start or U+FFFD leave the text as it is.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "updater/status_view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string message(reinterpret_cast<const char*>(data), size);
  const std::string shown = dialogMessage(message);

  const fuzz::Char first = fuzz::firstChar(message);
  if (message.empty() || first.code == fuzz::kBad || first.code == 0xFFFD) {
    FUZZ_CHECK(shown == message, "changed: %s -> %s", fuzz::hexDump(message).c_str(), fuzz::hexDump(shown).c_str());
    return 0;
  }

  const std::string_view rest = std::string_view(message).substr(first.length);
  FUZZ_CHECK(shown.size() >= rest.size() && std::string_view(shown).substr(shown.size() - rest.size()) == rest,
             "more than the first character changed: %s -> %s", fuzz::hexDump(message).c_str(),
             fuzz::hexDump(shown).c_str());
  const std::string_view head = std::string_view(shown).substr(0, shown.size() - rest.size());
  const fuzz::Char upper = fuzz::firstChar(head);
  FUZZ_CHECK(upper.code != fuzz::kBad && upper.length == head.size(),
             "first character became %s", fuzz::hexDump(head).c_str());
  if (first.code < 0x80) {
    const char32_t ascii = first.code >= 'a' && first.code <= 'z' ? first.code - 32 : first.code;
    FUZZ_CHECK(upper.code == ascii, "ASCII %s became %s", fuzz::hexDump(message.substr(0, 1)).c_str(),
               fuzz::hexDump(head).c_str());
  }
  if (fuzz::validUtf8(message))
    FUZZ_CHECK(fuzz::validUtf8(shown), "valid UTF-8 became invalid: %s", fuzz::hexDump(shown).c_str());
  return 0;
}
