// The theme: light, dark, or the system's own colours while the user has high
// contrast switched on; ImGui's sizes in units at the window's scale.
#include <cmath>

#include "gui/gui_internal.h"

namespace gui {

namespace {

ImU32 opaque(std::uint32_t rgb) { return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 0xFF); }
ImVec4 opaqueVec(std::uint32_t rgb) { return ImGui::ColorConvertU32ToFloat4(opaque(rgb)); }

// High contrast: every colour drawn is one of the system's, and nothing is
// blended, so the user's choice reaches the screen as it is. The shade under
// the dialog goes (it would mix the colours behind the panel); the panel's
// and the button's outlines mark them instead.
void applySystemColors(ImGuiStyle& style, const platform::SystemColors& system) {
  ImVec4* colors = style.Colors;
  colors[ImGuiCol_Text] = opaqueVec(system.windowText);
  colors[ImGuiCol_TextDisabled] = opaqueVec(system.grayText);
  colors[ImGuiCol_WindowBg] = opaqueVec(system.window);
  colors[ImGuiCol_PopupBg] = opaqueVec(system.window);
  colors[ImGuiCol_Border] = opaqueVec(system.windowText);
  colors[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  colors[ImGuiCol_Button] = opaqueVec(system.buttonFace);
  colors[ImGuiCol_ButtonHovered] = opaqueVec(system.buttonFace);
  colors[ImGuiCol_ButtonActive] = opaqueVec(system.buttonFace);
  colors[ImGuiCol_CheckMark] = opaqueVec(system.highlight);  // the accent: the bar's fill
  colors[ImGuiCol_NavHighlight] = opaqueVec(system.highlight);  // the focus ring
  colors[ImGuiCol_ScrollbarBg] = opaqueVec(system.window);
  colors[ImGuiCol_ScrollbarGrab] = opaqueVec(system.grayText);
  colors[ImGuiCol_ScrollbarGrabHovered] = opaqueVec(system.highlight);
  colors[ImGuiCol_ScrollbarGrabActive] = opaqueVec(system.highlight);
  colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0);
  style.FrameBorderSize = std::round(style.PopupBorderSize);
}

}  // namespace

void applyTheme(bool dark, const std::optional<platform::SystemColors>& system, double scale) {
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
  if (system) applySystemColors(style, *system);
}

void systemColorsChanged() {
  Ui& u = ui();
  std::optional<platform::SystemColors> system = platform::highContrastColors();
  if (system == u.systemColors) return;
  u.systemColors = system;
  if (!ImGui::GetCurrentContext()) return;
  applyTheme(u.dark, u.systemColors, u.scale);
  markChanged();
}

// High contrast shades nothing behind the dialog: its panel, the window's
// colour on the window's colour, is framed in the system's colour for a
// window's edge instead, so that it reads as one box above the content. The
// other themes shade the content and frame nothing.
ImU32 dialogBorderColor() {
  const Ui& u = ui();
  return u.systemColors ? opaque(u.systemColors->windowFrame) : 0;
}

// ImGui's keyboard-navigation highlight: a theme that follows the system's
// colours (high contrast) sets it to the system's highlight.
ImU32 focusRingColor() { return ImGui::GetColorU32(ImGuiCol_NavHighlight); }

ImU32 primaryColor(float alpha) {
  ImVec4 c = ImGui::GetStyle().Colors[ImGuiCol_CheckMark];  // the theme's accent
  c.w = alpha;
  return ImGui::GetColorU32(c);
}

BarColors barColors() {
  const Ui& u = ui();
  if (u.systemColors) {
    const platform::SystemColors& system = *u.systemColors;
    return {opaque(system.highlight), opaque(system.window), opaque(system.windowText), opaque(system.windowText),
            opaque(system.highlightText)};
  }
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  return {primaryColor(1), primaryColor(0.5f), 0, text, text};
}

ImU32 buttonTextColor() {
  const Ui& u = ui();
  return u.systemColors ? opaque(u.systemColors->buttonText) : ImGui::GetColorU32(ImGuiCol_Text);
}

ErrorIconColors errorIconColors() {
  const Ui& u = ui();
  if (u.systemColors) return {opaque(u.systemColors->windowText), opaque(u.systemColors->window)};
  return {IM_COL32(0xD3, 0x2F, 0x2F, 0xFF), IM_COL32_WHITE};
}

}  // namespace gui
