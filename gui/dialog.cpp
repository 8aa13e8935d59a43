// The modal error dialog drawn inside the window: its layout in the window's
// fixed size, its drawing, and its keys. Its heading, message and button are
// set by the text engine (message_view.h): any script, any length.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <utility>

#include <GLFW/glfw3.h>

#include "gui/accessibility/accessibility.h"
#include "gui/gui_internal.h"
#include "gui/gui_platform.h"
#include "gui/text.h"
#include "gui/text/glyph_cache.h"
#include "gui/text/message_view.h"
#include "gui/text/text_layout.h"

namespace gui {

// Pixel geometry of the dialog, relative to the panel's top-left corner
// except for panelMin.
struct DialogLayout {
  ImVec2 panelMin, panelSize;
  float rim = 0;
  ImVec2 headingAt;
  ImVec2 iconCenter;
  float iconRadius = 0;
  text::Style headingStyle, buttonStyle, messageStyle;
  ImVec2 messageAt, messageSize;  // the message area
  float messagePadding = 0;       // around the lines inside the area
  std::unique_ptr<MessageView> message;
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
  const Ui& u = ui();
  const float s = static_cast<float>(u.scale);
  // The text engine's fonts open with the first dialog, not at start-up.
  text::openFonts(platform::regularFontFiles(), platform::boldFontFiles());
  DialogLayout layout;
  layout.rim = std::round(px(kDialogRim));
  const text::Style regular{std::round(kTextSize * s), false};
  layout.headingStyle = text::Style{regular.size, true};
  layout.buttonStyle = regular;

  const ImVec2 heading(labelWidth(u.texts.heading, layout.headingStyle), layout.headingStyle.size);
  const float rowHeight = heading.y;
  const ImVec2 buttonText(labelWidth(u.texts.button, layout.buttonStyle), layout.buttonStyle.size);
  layout.buttonSize = ImVec2(std::round(std::max(buttonText.x + 4 * px(kInnerSpacing), px(72))),
                             std::round(buttonText.y + 2 * px(kSpacing)));

  // Width: from the message set on one line with the regular text; beyond
  // the widest panel the exact width no longer matters.
  const float messageWidth = widestLine(*dialog.message, regular, px(kMaxDialogWidth));
  const float headingRowWidth = heading.x + px(kSpacing) + rowHeight;
  const float contentMinWidth = std::max(headingRowWidth, layout.buttonSize.x) + px(2 * kDialogMargin);
  const float panelWidth =
      std::floor(dialogPanelWidth(messageWidth / s, contentMinWidth / s, display.x / s) * s);
  const float contentWidth = panelWidth - 2 * layout.rim;
  const float maxContentHeight = display.y - 2 * layout.rim;

  float contentHeight = 0;
  for (const DialogVariant& variant : kDialogVariants) {
    const bool last = &variant == &std::end(kDialogVariants)[-1];
    layout.messageStyle = text::Style{std::round((variant.smallText ? kSmallTextSize : kTextSize) * s), false};
    layout.messagePadding = std::round(px(variant.messagePadding));
    const float areaWidth = contentWidth - 2 * std::round(px(variant.sideMargin));
    const float fixedHeight = rowHeight + 2 * std::round(px(variant.gap)) + layout.buttonSize.y +
                              std::round(px(variant.bottomMargin));
    // Lines are counted only as far as they could fit.
    const float lineHeight = layout.messageStyle.size;
    const float room = maxContentHeight - fixedHeight - 2 * layout.messagePadding;
    const std::size_t fitting = static_cast<std::size_t>(std::max(0.0f, std::floor(room / lineHeight)));
    const std::size_t lines =
        countLines(*dialog.message, layout.messageStyle, areaWidth - 2 * layout.messagePadding, fitting + 1);
    float areaHeight = lines * lineHeight + 2 * layout.messagePadding;
    if (lines > fitting) {
      if (!last) continue;
      layout.scrolls = true;
      areaHeight = std::max(maxContentHeight - fixedHeight, lineHeight);
    }
    contentHeight = std::min(fixedHeight + areaHeight, maxContentHeight);
    layout.messageAt = ImVec2(layout.rim + std::round(px(variant.sideMargin)),
                              layout.rim + rowHeight + std::round(px(variant.gap)));
    layout.messageSize = ImVec2(areaWidth, areaHeight);
    layout.buttonAt = ImVec2(std::round((panelWidth - layout.buttonSize.x) / 2),
                             layout.rim + contentHeight - std::round(px(variant.bottomMargin)) - layout.buttonSize.y);
    break;
  }
  layout.message = std::make_unique<MessageView>(
      *dialog.message, layout.messageStyle,
      ImVec2(layout.messageSize.x - 2 * layout.messagePadding, layout.messageSize.y - 2 * layout.messagePadding),
      layout.scrolls, std::round(px(kScrollbarWidth)));

  layout.panelSize = ImVec2(panelWidth, contentHeight + 2 * layout.rim);
  layout.panelMin = ImVec2(std::floor((display.x - layout.panelSize.x) / 2),
                           std::floor((display.y - layout.panelSize.y) / 2));
  // The heading takes the leading corner and the icon the trailing one: the
  // top right and the top left when the user's language reads right to left.
  const bool rightToLeft = text::startsRightToLeft(u.texts.heading);
  layout.iconRadius = rowHeight / 2;
  layout.headingAt = ImVec2(rightToLeft ? layout.rim + contentWidth - heading.x : layout.rim,
                            layout.rim + std::round((rowHeight - heading.y) / 2));
  layout.iconCenter = ImVec2(rightToLeft ? layout.rim + layout.iconRadius : layout.rim + contentWidth - layout.iconRadius,
                             layout.rim + rowHeight / 2);
  return layout;
}

// Removes the dialog, then runs its closing action.
void dismissDialog(Window& window) {
  if (!window.dialog) return;
  std::function<void()> onDismiss = std::move(window.dialog->onDismiss);
  window.dialog.reset();
  markChanged();
  updateAccessibleTree(window);
  if (onDismiss) onDismiss();
}

void drawErrorIcon(ImDrawList* draw, ImVec2 center, float radius) {
  const ErrorIconColors colors = errorIconColors();
  draw->AddCircleFilled(center, radius, colors.disc, 32);
  ImFont* bold = ui().fonts.bold;
  const float size = bold->FontSize * 0.9f;
  const ImVec2 mark = measureText(bold, "!", size);
  drawText(draw, bold, ImVec2(std::round(center.x - mark.x / 2), std::round(center.y - mark.y / 2)), colors.mark,
           "!", size);
}

// The panel's frame, inside its rim, a unit wide.
void drawPanelBorder(ImDrawList* draw, ImVec2 min, ImVec2 size) {
  const ImU32 color = dialogBorderColor();
  if (color == 0) return;
  const float width = std::max(1.0f, std::round(px(1)));
  const ImVec2 max(min.x + size.x, min.y + size.y);
  draw->PushClipRect(min, max);
  draw->AddRectFilled(min, ImVec2(max.x, min.y + width), color);
  draw->AddRectFilled(ImVec2(min.x, max.y - width), max, color);
  draw->AddRectFilled(min, ImVec2(min.x + width, max.y), color);
  draw->AddRectFilled(ImVec2(max.x - width, min.y), max, color);
  draw->PopClipRect();
}

// The button's label, centred within the button's frame padding the way
// ImGui centres a button's own label (its width rounded up to a pixel).
void drawButtonLabel(ImDrawList* draw, ImVec2 buttonMin, ImVec2 buttonMax, const std::string& label,
                     const text::Style& style) {
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const ImVec2 size(std::floor(labelWidth(label, style) + 0.99999f), style.size);
  ImVec2 at(buttonMin.x + padding.x, buttonMin.y + padding.y);
  at.x = std::max(at.x, at.x + (buttonMax.x - padding.x - at.x - size.x) * 0.5f);
  at.y = std::max(at.y, at.y + (buttonMax.y - padding.y - at.y - size.y) * 0.5f);
  drawLabel(draw, label, style, ImVec2(std::round(at.x), std::round(at.y)), buttonTextColor());
}

}  // namespace

void showErrorDialog(Window& window, std::string message, std::function<void()> onDismiss) {
  window.dialog = ErrorDialog{std::make_shared<const std::string>(std::move(message)), std::move(onDismiss), false,
                              nullptr, ImVec2()};
  markChanged();
  updateAccessibleTree(window);
}

void focusButton(Window& window) {
  if (!window.dialog || window.dialog->buttonFocused) return;
  window.dialog->buttonFocused = true;
  markChanged();
  updateAccessibleTree(window);
}

void pressButton(Window& window) {
  if (window.dialog) dismissDialog(window);
}

// ImGui 1.86 neither moves the focus with Tab nor sees a press and release
// that arrive in one batch of events, so the dialog's keys are handled at the
// moment they arrive.
void dialogKey(Window& window, int key, int action) {
  if (!window.dialog || action == GLFW_RELEASE) return;
  if (key == GLFW_KEY_TAB) {
    focusButton(window);
  } else if (key == GLFW_KEY_SPACE && action == GLFW_PRESS && window.dialog->buttonFocused) {
    dismissDialog(window);
  }
  // Escape and Return do nothing by design.
}

void drawErrorDialog(Window& window, ImVec2 display) {
  if (window.dialog && !ImGui::IsPopupOpen(kDialogId)) ImGui::OpenPopup(kDialogId);
  if (!ImGui::IsPopupOpen(kDialogId)) return;

  DialogLayout* layout = nullptr;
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
  text::beginGlyphFrame();

  drawPanelBorder(draw, origin, layout->panelSize);
  drawLabel(draw, u.texts.heading, layout->headingStyle,
            ImVec2(origin.x + layout->headingAt.x, origin.y + layout->headingAt.y), textColor);
  drawErrorIcon(draw, ImVec2(origin.x + layout->iconCenter.x, origin.y + layout->iconCenter.y), layout->iconRadius);

  const float padding = layout->messagePadding;
  layout->message->draw(
      draw, ImVec2(origin.x + layout->messageAt.x + padding, origin.y + layout->messageAt.y + padding), textColor);

  ImGui::SetCursorPos(layout->buttonAt);
  const bool pressed = ImGui::Button("##button", layout->buttonSize);
  const ImVec2 buttonMin = ImGui::GetItemRectMin(), buttonMax = ImGui::GetItemRectMax();
  drawButtonLabel(draw, buttonMin, buttonMax, u.texts.button, layout->buttonStyle);
  if (window.dialog->buttonFocused) {
    const float gap = std::round(px(2));
    draw->PushClipRect(origin, ImVec2(origin.x + layout->panelSize.x, origin.y + layout->panelSize.y));
    draw->AddRect(ImVec2(buttonMin.x - gap, buttonMin.y - gap), ImVec2(buttonMax.x + gap, buttonMax.y + gap),
                  focusRingColor(), ImGui::GetStyle().FrameRounding + gap, 0,
                  std::max(1.0f, std::round(px(2))));
    draw->PopClipRect();
  }
  if (pressed) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  if (pressed) dismissDialog(window);
}

bool dialogRects(const Window& window, DialogRects* out) {
  if (!window.dialog || !window.dialog->layout) return false;
  const DialogLayout& l = *window.dialog->layout;
  out->panel = PixelRect{l.panelMin, l.panelSize};
  out->message = PixelRect{ImVec2(l.panelMin.x + l.messageAt.x, l.panelMin.y + l.messageAt.y), l.messageSize};
  out->button = PixelRect{ImVec2(l.panelMin.x + l.buttonAt.x, l.panelMin.y + l.buttonAt.y), l.buttonSize};
  return true;
}

std::vector<AccessibleLine> visibleMessageLines(const Window& window) {
  if (!window.dialog || !window.dialog->layout) return {};
  DialogLayout& l = *window.dialog->layout;
  const float padding = l.messagePadding;
  return l.message->visibleLines(
      ImVec2(l.panelMin.x + l.messageAt.x + padding, l.panelMin.y + l.messageAt.y + padding));
}

float dialogPanelWidth(float messageTextWidth, float contentMinWidth, float windowWidth) {
  const float rims = 2 * kDialogRim;
  float width = messageTextWidth + 2 * kInnerSpacing + 2 * kDialogMargin + 2 * kSpacing;
  width = std::min({width, kMaxDialogWidth, 0.9f * windowWidth});
  width = std::max(width, contentMinWidth + rims);
  return std::min(width, windowWidth);
}

}  // namespace gui
