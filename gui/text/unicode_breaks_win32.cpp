// Line break opportunities from Uniscribe: the text is split into script
// items and each item asked for the positions before which a line may break.
#include <windows.h>
#include <usp10.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/text/text_platform.h"
#include "system/characters.h"

namespace gui::text::platform {

std::vector<bool> unicodeBreakOpportunities(const std::vector<char32_t>& codes) {
  std::vector<bool> allowed(codes.size(), false);
  if (codes.size() < 2) return allowed;

  // The characters as UTF-16 code units, with where each one starts.
  std::wstring units;
  std::vector<std::size_t> startOf(codes.size());
  for (std::size_t k = 0; k < codes.size(); ++k) {
    startOf[k] = units.size();
    const sys::utf16::Units encoded = sys::utf16::encode(codes[k]);
    units.append(encoded.unit, encoded.unit + encoded.count);
  }
  const int length = static_cast<int>(units.size());

  std::vector<SCRIPT_ITEM> items(16);
  int itemCount = 0;
  for (;;) {
    const HRESULT result = ScriptItemize(units.data(), length, static_cast<int>(items.size()) - 1, nullptr,
                                         nullptr, items.data(), &itemCount);
    if (SUCCEEDED(result)) break;
    if (result != E_OUTOFMEMORY || items.size() > units.size() + 2) return allowed;
    items.resize(items.size() * 2);
  }

  // Each item is broken by its own script's rules, with the item before it
  // as context: the break before an item's first character depends on the
  // characters before it.
  std::vector<SCRIPT_LOGATTR> attributes(units.size());
  std::vector<SCRIPT_LOGATTR> itemAttributes(units.size());
  for (int i = 0; i < itemCount; ++i) {
    const int context = i > 0 ? items[i - 1].iCharPos : 0;
    const int start = items[i].iCharPos;
    const int end = items[i + 1].iCharPos;
    if (end <= start) continue;
    if (FAILED(ScriptBreak(units.data() + context, end - context, &items[i].a, itemAttributes.data())))
      return std::vector<bool>(codes.size(), false);
    std::copy(itemAttributes.begin() + (start - context), itemAttributes.begin() + (end - context),
              attributes.begin() + start);
  }
  for (std::size_t k = 1; k < codes.size(); ++k) allowed[k] = attributes[startOf[k]].fSoftBreak;
  return allowed;
}

}  // namespace gui::text::platform
