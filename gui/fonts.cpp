// The window's fonts: the platform's UI face read from disk once, and
// rasterised into ImGui's atlas at the sizes of the window's scale.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "gui/gui_internal.h"
#include "gui/gui_platform.h"
#include "system/system.h"

namespace gui {

namespace {

// Latin with Latin-1 and Extended-A/B, Greek, Cyrillic, general punctuation,
// currency signs and the replacement character: every language of the dialog
// table and the updater's own texts.
const ImWchar kGlyphRanges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x2000, 0x206F,
    0x20A0, 0x20CF, 0x2122, 0x2122, 0xFFFD, 0xFFFD, 0,
};

// The first candidate that can be read whole; empty when none can.
std::string readFontFile(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    sys::ReadAllResult file = sys::readWholeFile(path);
    if (!file.error && !file.content.empty()) return std::move(file.content);
  }
  return {};
}

// The font files stay loaded for the life of the process: the atlas keeps
// pointers into them.
struct FontFiles {
  std::string regular;
  std::string bold;
};

const FontFiles& fontFiles() {
  static const FontFiles files{readFontFile(platform::regularFontFiles()),
                               readFontFile(platform::boldFontFiles())};
  return files;
}

ImFont* addFont(const std::string& file, float pixels, const ImWchar* ranges) {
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
  Fonts& fonts = ui().fonts;
  const float s = static_cast<float>(scale);
  const FontFiles& files = fontFiles();
  const std::string& bold = files.bold.empty() ? files.regular : files.bold;
  ImGui::GetIO().Fonts->Clear();

  // The bold face only ever shows the icon's mark.
  static const ImWchar boldRanges[] = {'!', '!', 0};

  fonts.regular = addFont(files.regular, std::round(kTextSize * s), kGlyphRanges);
  fonts.bold = addFont(bold, std::round(kTextSize * s), boldRanges);
  ImGui::GetIO().FontDefault = fonts.regular;
  ImGui::GetIO().Fonts->Build();
}

}  // namespace gui
