// The window's fonts: the platform's UI face mapped from disk once, and
// rasterised into ImGui's atlas at the sizes of the window's scale.
#include <hb.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "gui/gui_internal.h"
#include "gui/gui_platform.h"
#include "gui/text/text_platform.h"

namespace gui {

namespace {

// Latin with Latin-1 and Extended-A/B, Greek, Cyrillic, general punctuation,
// currency signs and the replacement character: every language of the dialog
// table and the updater's own texts.
const ImWchar kGlyphRanges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x2000, 0x206F,
    0x20A0, 0x20CF, 0x2122, 0x2122, 0xFFFD, 0xFFFD, 0,
};

// A font file mapped as the text engine maps it (the same file's pages serve
// both), kept for the life of the process: the atlas keeps pointers into it.
struct FontFile {
  hb_blob_t* blob = nullptr;
  std::string_view bytes;  // empty when no candidate opened
};

// The first candidate that opens.
FontFile mapFontFile(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    hb_blob_t* blob = text::platform::openFontFile(path);
    unsigned length = 0;
    const char* data = blob ? hb_blob_get_data(blob, &length) : nullptr;
    if (length > 0) return {blob, {data, length}};
    hb_blob_destroy(blob);
  }
  return {};
}

struct FontFiles {
  FontFile regular;
  FontFile bold;
};

const FontFiles& fontFiles() {
  static const FontFiles files{mapFontFile(platform::regularFontFiles()), mapFontFile(platform::boldFontFiles())};
  return files;
}

ImFont* addFont(std::string_view file, float pixels, const ImWchar* ranges) {
  ImGuiIO& io = ImGui::GetIO();
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  config.OversampleH = 2;
  config.OversampleV = 1;
  if (file.empty()) {
    config.SizePixels = pixels;
    return io.Fonts->AddFontDefault(&config);
  }
  return io.Fonts->AddFontFromMemoryTTF(const_cast<char*>(file.data()), static_cast<int>(file.size()), pixels,
                                        &config, ranges);
}

}  // namespace

void rasteriseFonts(double scale) {
  ImGuiFonts& fonts = ui().fonts;
  const float s = static_cast<float>(scale);
  const FontFiles& files = fontFiles();
  const std::string_view regular = files.regular.bytes;
  const std::string_view bold = files.bold.bytes.empty() ? regular : files.bold.bytes;
  ImGui::GetIO().Fonts->Clear();

  // The bold face only ever shows the icon's mark.
  static const ImWchar boldRanges[] = {'!', '!', 0};

  fonts.regular = addFont(regular, std::round(kTextSize * s), kGlyphRanges);
  fonts.bold = addFont(bold, std::round(kTextSize * s), boldRanges);
  ImGui::GetIO().FontDefault = fonts.regular;
  ImGui::GetIO().Fonts->Build();
}

}  // namespace gui
