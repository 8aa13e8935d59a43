// The theme: light or dark, ImGui's sizes in units at the window's scale.
#include "gui/gui_internal.h"

namespace gui {

void applyTheme(bool dark, double scale) {
  ImGui::GetStyle() = ImGuiStyle();  // sizes are scaled from the defaults, not again
  if (dark)
    ImGui::StyleColorsDark();
  else
    ImGui::StyleColorsLight();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowBorderSize = 0;
  style.ChildBorderSize = 0;
  style.FrameBorderSize = 0;
  style.PopupBorderSize = 1;
  style.WindowRounding = 0;
  style.ChildRounding = 0;
  style.PopupRounding = 6;
  style.FrameRounding = 4;
  style.ScrollbarRounding = 4;
  style.ScrollbarSize = kScrollbarWidth;
  style.GrabMinSize = 8;
  style.WindowPadding = ImVec2(kSpacing, kSpacing);
  style.ItemSpacing = ImVec2(kSpacing, kSpacing);
  style.ItemInnerSpacing = ImVec2(kSpacing, kSpacing);
  style.FramePadding = ImVec2(kInnerSpacing, kSpacing);
  style.ScaleAllSizes(static_cast<float>(scale));

  ImVec4* colors = style.Colors;
  colors[ImGuiCol_WindowBg].w = 1;
  colors[ImGuiCol_PopupBg].w = 1;  // the panel is opaque; the shade is not
  colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, dark ? 0.5f : 0.35f);
}

// ImGui's keyboard-navigation highlight: a theme that follows the system's
// colours (high contrast) sets it to the system's highlight.
ImU32 focusRingColor() { return ImGui::GetColorU32(ImGuiCol_NavHighlight); }

ImU32 primaryColor(float alpha) {
  ImVec4 c = ImGui::GetStyle().Colors[ImGuiCol_CheckMark];  // the theme's accent
  c.w = alpha;
  return ImGui::GetColorU32(c);
}

}  // namespace gui
