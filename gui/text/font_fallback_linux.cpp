// System fonts for characters the updater's own fonts lack, from fontconfig.
// The fonts are sorted once for a sans-serif face in the user's language; a
// character then takes the first of them that holds it.
#include <fontconfig/fontconfig.h>

#include <memory>
#include <mutex>

#include "gui/text/text_platform.h"

namespace gui::text::platform {

namespace {

// How many candidates a caller gets: the first one nearly always serves.
constexpr std::size_t kMaxCandidates = 4;

struct SortedFonts {
  FcFontSet* fonts = nullptr;
  ~SortedFonts() {
    if (fonts) FcFontSetDestroy(fonts);
  }
};

const SortedFonts& sortedFonts() {
  static SortedFonts sorted;
  static std::once_flag once;
  std::call_once(once, [] {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (!pattern) return;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    sorted.fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
  });
  return sorted;
}

}  // namespace

std::vector<FontFace> fallbackFonts(char32_t code) {
  std::vector<FontFace> faces;
  const SortedFonts& sorted = sortedFonts();
  if (!sorted.fonts) return faces;
  for (int i = 0; i < sorted.fonts->nfont && faces.size() < kMaxCandidates; ++i) {
    FcPattern* font = sorted.fonts->fonts[i];
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) continue;
    if (!FcCharSetHasChar(charset, code)) continue;
    FcBool color = FcFalse;  // bitmap colour emoji: not drawable in one colour
    if (FcPatternGetBool(font, FC_COLOR, 0, &color) == FcResultMatch && color) continue;
    FcChar8* file = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
    int index = 0;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    faces.push_back({reinterpret_cast<const char*>(file), index});
  }
  return faces;
}

}  // namespace gui::text::platform
