// Line break opportunities from libunibreak.
#include <linebreak.h>

#include <mutex>
#include <vector>

#include "gui/text/text_platform.h"

namespace gui::text::platform {

std::vector<bool> unicodeBreakOpportunities(const std::vector<char32_t>& codes) {
  static std::once_flag once;
  // init_linebreak runs once, before the first call into libunibreak.
  std::call_once(once, [] { init_linebreak(); });
  const std::vector<utf32_t> text(codes.begin(), codes.end());
  std::vector<char> breaks(codes.size());
  // A null language asks for the default rules.
  set_linebreaks_utf32(text.data(), text.size(), nullptr, breaks.data());
  std::vector<bool> allowed(codes.size(), false);
  // breaks[k - 1] tells whether a line may break after character k - 1, that is, before k.
  for (std::size_t k = 1; k < codes.size(); ++k) allowed[k] = breaks[k - 1] == LINEBREAK_ALLOWBREAK;
  return allowed;
}

}  // namespace gui::text::platform
