#pragma once
// How a text is set: what the text engine's layout and its fonts both take.

namespace gui::text {

// A text style. `size` is the line height in pixels, measured as Dear ImGui
// measures its fonts (ascender to descender of the updater's font), so the
// dialog's text matches the rest of the window.
struct Style {
  float size = 14;
  bool bold = false;
};

}  // namespace gui::text
