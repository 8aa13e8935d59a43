// The modal error dialog drawn inside the window: its layout in the window's
// fixed size, its drawing, and its keys. How its texts are measured, broken
// into lines and drawn is text.cpp's business.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include <GLFW/glfw3.h>

#include "gui/gui_internal.h"
#include "gui/text.h"

namespace gui {

// Pixel geometry of the dialog, relative to the panel's top-left corner
// except for panelMin.
struct DialogLayout {
  ImVec2 panelMin, panelSize;
  float rim = 0;
  ImVec2 headingAt;
  ImVec2 iconCenter;
  float iconRadius = 0;
  ImFont* messageFont = nullptr;
  ImVec2 messageAt, messageSize;  // the scrolling area
  float messagePadding = 0;       // above the first line inside the area
  std::vector<TextLine> lines;
  bool scrolls = false;
  ImVec2 buttonAt, buttonSize;
};

namespace {

constexpr const char* kDialogId = "##error-dialog";

// One way of arranging the content area; the first that holds the whole
// message wins, the last one scrolls when even it does not.
struct DialogVariant {
  float sideMargin;      // message area from the content area's sides
  float messagePadding;  // inside the message area, each side
  float gap;             // heading row to message, message to button
  float bottomMargin;    // below the button
  bool smallText;
};

const DialogVariant kDialogVariants[] = {
    {kDialogMargin, kSpacing, kSpacing, kDialogMargin, false},  // the roomy default
    {kSpacing, 0, 2, kSpacing, false},                           // tight margins
    {kSpacing, 0, 2, kSpacing, true},                            // tight, smaller text
};

DialogLayout layoutDialog(const ErrorDialog& dialog, ImVec2 display) {
  Ui& u = ui();
  const Fonts& fonts = u.fonts;
  const float s = static_cast<float>(u.scale);
  DialogLayout layout;
  layout.rim = std::round(px(kDialogRim));

  const ImVec2 heading = measureText(fonts.bold, u.texts.heading);
  const float rowHeight = std::max(heading.y, fonts.bold->FontSize);
  const ImVec2 buttonText = measureText(fonts.regular, u.texts.button);
  layout.buttonSize = ImVec2(std::round(std::max(buttonText.x + 4 * px(kInnerSpacing), px(72))),
                             std::round(buttonText.y + 2 * px(kSpacing)));

  // Width: from the message set on one line with the regular text.
  float messageWidth = 0;
  for (const TextLine& line : wrapText(fonts.regular, dialog.message, FLT_MAX))
    messageWidth = std::max(messageWidth, line.width);
  const float headingRowWidth = heading.x + px(kSpacing) + rowHeight;
  const float contentMinWidth = std::max(headingRowWidth, layout.buttonSize.x) + px(2 * kDialogMargin);
  const float panelWidth =
      std::floor(dialogPanelWidth(messageWidth / s, contentMinWidth / s, display.x / s) * s);
  const float contentWidth = panelWidth - 2 * layout.rim;
  const float maxContentHeight = display.y - 2 * layout.rim;

  float contentHeight = 0;
  for (const DialogVariant& variant : kDialogVariants) {
    const bool last = &variant == &std::end(kDialogVariants)[-1];
    layout.messageFont = variant.smallText ? fonts.small : fonts.regular;
    layout.messagePadding = std::round(px(variant.messagePadding));
    const float areaWidth = contentWidth - 2 * std::round(px(variant.sideMargin));
    const float fixedHeight = rowHeight + 2 * std::round(px(variant.gap)) + layout.buttonSize.y +
                              std::round(px(variant.bottomMargin));
    layout.lines = wrapText(layout.messageFont, dialog.message, areaWidth - 2 * layout.messagePadding);
    float areaHeight = layout.lines.size() * layout.messageFont->FontSize + 2 * layout.messagePadding;
    if (fixedHeight + areaHeight > maxContentHeight) {
      if (!last) continue;
      layout.scrolls = true;
      areaHeight = std::max(maxContentHeight - fixedHeight, layout.messageFont->FontSize);
      layout.lines = wrapText(layout.messageFont, dialog.message,
                              areaWidth - 2 * layout.messagePadding - px(kScrollbarWidth));
    }
    contentHeight = std::min(fixedHeight + areaHeight, maxContentHeight);
    layout.messageAt = ImVec2(layout.rim + std::round(px(variant.sideMargin)),
                              layout.rim + rowHeight + std::round(px(variant.gap)));
    layout.messageSize = ImVec2(areaWidth, areaHeight);
    layout.buttonAt = ImVec2(std::round((panelWidth - layout.buttonSize.x) / 2),
                             layout.rim + contentHeight - std::round(px(variant.bottomMargin)) - layout.buttonSize.y);
    break;
  }

  layout.panelSize = ImVec2(panelWidth, contentHeight + 2 * layout.rim);
  layout.panelMin = ImVec2(std::floor((display.x - layout.panelSize.x) / 2),
                           std::floor((display.y - layout.panelSize.y) / 2));
  layout.headingAt = ImVec2(layout.rim, layout.rim + std::round((rowHeight - heading.y) / 2));
  layout.iconRadius = rowHeight / 2;
  layout.iconCenter = ImVec2(layout.rim + contentWidth - layout.iconRadius, layout.rim + rowHeight / 2);
  return layout;
}

// Removes the dialog, then runs its closing action.
void dismissDialog(Window& window) {
  if (!window.dialog) return;
  std::function<void()> onDismiss = std::move(window.dialog->onDismiss);
  window.dialog.reset();
  markChanged();
  if (onDismiss) onDismiss();
}

void drawErrorIcon(ImDrawList* draw, ImVec2 center, float radius) {
  draw->AddCircleFilled(center, radius, IM_COL32(0xD3, 0x2F, 0x2F, 0xFF), 32);
  ImFont* bold = ui().fonts.bold;
  const float size = bold->FontSize * 0.9f;
  const ImVec2 mark = measureText(bold, "!", size);
  drawText(draw, bold, ImVec2(std::round(center.x - mark.x / 2), std::round(center.y - mark.y / 2)), IM_COL32_WHITE,
           "!", size);
}

// The button's label, centred within the button's frame padding the way
// ImGui centres a button's own label (its width rounded up to a pixel).
void drawButtonLabel(ImDrawList* draw, ImVec2 buttonMin, ImVec2 buttonMax, const std::string& label) {
  ImFont* font = ui().fonts.regular;
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  ImVec2 size = measureText(font, label);
  size.x = std::floor(size.x + 0.99999f);
  ImVec2 at(buttonMin.x + padding.x, buttonMin.y + padding.y);
  at.x = std::max(at.x, at.x + (buttonMax.x - padding.x - at.x - size.x) * 0.5f);
  at.y = std::max(at.y, at.y + (buttonMax.y - padding.y - at.y - size.y) * 0.5f);
  drawText(draw, font, at, ImGui::GetColorU32(ImGuiCol_Text), label);
}

void drawMessage(const DialogLayout& layout) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* font = layout.messageFont;
  const ImU32 color = ImGui::GetColorU32(ImGuiCol_Text);
  const float areaWidth = layout.messageSize.x - (layout.scrolls ? px(kScrollbarWidth) : 0);
  const float lineHeight = font->FontSize;
  // Only the lines in view are drawn.
  const std::size_t count = layout.lines.size();
  const float top = ImGui::GetScrollY() - layout.messagePadding;
  const std::size_t first = std::min(count, static_cast<std::size_t>(std::max(0.0f, top / lineHeight)));
  const std::size_t last = std::min(count, first + static_cast<std::size_t>(layout.messageSize.y / lineHeight) + 2);
  for (std::size_t i = first; i < last; ++i) {
    const TextLine& line = layout.lines[i];
    ImGui::SetCursorPos(ImVec2(std::round((areaWidth - line.width) / 2), layout.messagePadding + i * lineHeight));
    drawTextLine(draw, font, ImGui::GetCursorScreenPos(), color, line);
  }
  // The scrolling extent: every line and the padding below the last.
  ImGui::SetCursorPos(ImVec2(0, layout.messagePadding + count * lineHeight));
  ImGui::Dummy(ImVec2(1, layout.messagePadding));
}

}  // namespace

void showErrorDialog(Window& window, const std::string& message, std::function<void()> onDismiss) {
  window.dialog = ErrorDialog{message, std::move(onDismiss), false, nullptr, ImVec2()};
  markChanged();
}

// ImGui 1.86 neither moves the focus with Tab nor sees a press and release
// that arrive in one batch of events, so the dialog's keys are handled at the
// moment they arrive.
void dialogKey(Window& window, int key, int action) {
  if (!window.dialog || action == GLFW_RELEASE) return;
  if (key == GLFW_KEY_TAB) {
    window.dialog->buttonFocused = true;
  } else if (key == GLFW_KEY_SPACE && action == GLFW_PRESS && window.dialog->buttonFocused) {
    dismissDialog(window);
  }
  // Escape and Return do nothing by design.
}

void drawErrorDialog(Window& window, ImVec2 display) {
  if (window.dialog && !ImGui::IsPopupOpen(kDialogId)) ImGui::OpenPopup(kDialogId);
  if (!ImGui::IsPopupOpen(kDialogId)) return;

  const DialogLayout* layout = nullptr;
  if (window.dialog) {
    ErrorDialog& dialog = *window.dialog;
    if (!dialog.layout || dialog.laidOutFor.x != display.x || dialog.laidOutFor.y != display.y) {
      dialog.layout = std::make_shared<DialogLayout>(layoutDialog(dialog, display));
      dialog.laidOutFor = display;
    }
    layout = dialog.layout.get();
    ImGui::SetNextWindowPos(layout->panelMin);
    ImGui::SetNextWindowSize(layout->panelSize);
  }
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(layout ? layout->rim : 0, layout ? layout->rim : 0));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav;
  const bool open = ImGui::BeginPopupModal(kDialogId, nullptr, flags);
  ImGui::PopStyleVar();
  if (!open) return;
  if (!window.dialog) {  // dismissed by the keyboard since the last frame
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }

  const ImVec2 origin = ImGui::GetWindowPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const Ui& u = ui();
  const ImU32 textColor = ImGui::GetColorU32(ImGuiCol_Text);

  ImGui::SetCursorPos(layout->headingAt);
  drawText(draw, u.fonts.bold, ImGui::GetCursorScreenPos(), textColor, u.texts.heading);
  drawErrorIcon(draw, ImVec2(origin.x + layout->iconCenter.x, origin.y + layout->iconCenter.y), layout->iconRadius);

  ImGui::SetCursorPos(layout->messageAt);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  const ImGuiWindowFlags messageFlags =
      ImGuiWindowFlags_NoNav | (layout->scrolls ? ImGuiWindowFlags_AlwaysVerticalScrollbar : ImGuiWindowFlags_NoScrollbar);
  if (ImGui::BeginChild("##message", layout->messageSize, false, messageFlags)) drawMessage(*layout);
  ImGui::EndChild();
  ImGui::PopStyleVar(2);

  ImGui::SetCursorPos(layout->buttonAt);
  const bool pressed = ImGui::Button("##button", layout->buttonSize);
  const ImVec2 buttonMin = ImGui::GetItemRectMin(), buttonMax = ImGui::GetItemRectMax();
  drawButtonLabel(draw, buttonMin, buttonMax, u.texts.button);
  if (window.dialog->buttonFocused) {
    const float gap = std::round(px(2));
    draw->PushClipRect(origin, ImVec2(origin.x + layout->panelSize.x, origin.y + layout->panelSize.y));
    draw->AddRect(ImVec2(buttonMin.x - gap, buttonMin.y - gap), ImVec2(buttonMax.x + gap, buttonMax.y + gap),
                  ImGui::GetColorU32(ImGuiCol_NavHighlight), ImGui::GetStyle().FrameRounding + gap, 0,
                  std::max(1.0f, std::round(px(2))));
    draw->PopClipRect();
  }
  if (pressed) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  if (pressed) dismissDialog(window);
}

float dialogPanelWidth(float messageTextWidth, float contentMinWidth, float windowWidth) {
  const float rims = 2 * kDialogRim;
  float width = messageTextWidth + 2 * kInnerSpacing + 2 * kDialogMargin + 2 * kSpacing;
  width = std::min({width, kMaxDialogWidth, 0.9f * windowWidth});
  width = std::max(width, contentMinWidth + rims);
  return std::min(width, windowWidth);
}

}  // namespace gui
