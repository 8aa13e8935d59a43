// The GUI toolkit of the updater on GLFW 3.3 + Dear ImGui 1.86 + OpenGL 2.1.
// Portable: whatever differs per platform goes through gui_platform.h.
//
// The event loop sleeps in glfwWaitEvents while nothing changes, so an idle
// window costs nothing. A change (a hand-off, input, an expose) starts a run
// of frames on a 1/60 s tick that lasts until the picture is stable: ImGui
// needs a few frames after a change (a popup shows a frame late, the modal
// shade fades in), and two identical frames in a row end the run.
#include "gui/gui.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>
#include <imgui.h>
#include <imgui_internal.h>  // ImTextCharFromUtf8

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "gui/gui_platform.h"

namespace gui {

namespace {

struct DialogLayout;

struct ErrorDialog {
  std::string message;
  std::function<void()> onDismiss;
  bool buttonFocused = false;  // nothing has the focus until Tab
  // Laid out once per display size: wrapping a long message every frame
  // would make the window slower the longer the message.
  std::shared_ptr<DialogLayout> layout;
  ImVec2 laidOutFor;
};

}  // namespace

class Window {
 public:
  std::string title;
  float width = 0;  // units
  float height = 0;
  bool fixedSize = false;
  bool centred = false;
  bool closeRequested = false;
  Label* statusLine = nullptr;
  ProgressBar* bar = nullptr;
  GLFWwindow* native = nullptr;
  std::optional<ErrorDialog> dialog;
};

namespace {

// ---- Theme values, in units ---------------------------------------------------

constexpr float kTextSize = 14;
constexpr float kSmallTextSize = 12;  // the message, when the dialog is cramped
constexpr float kSpacing = 4;         // also the content margin and the padded box's inset
constexpr float kInnerSpacing = 8;
constexpr float kDialogRim = 4;
constexpr float kDialogMargin = 16;
constexpr float kMaxDialogWidth = 600;
constexpr float kScrollbarWidth = 10;

constexpr double kFrameInterval = 1.0 / 60.0;
// A change is followed by at least this many frames, and by at most the
// second number before the run ends even if the picture keeps moving.
constexpr int kMinFramesAfterChange = 3;
constexpr int kMaxFramesAfterChange = 120;

// Latin with Latin-1 and Extended-A/B, Greek, Cyrillic, general punctuation,
// currency signs and the replacement character: every language of the dialog
// table and the updater's own texts.
const ImWchar kGlyphRanges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x2000, 0x206F,
    0x20A0, 0x20CF, 0x2122, 0x2122, 0xFFFD, 0xFFFD, 0,
};

// ---- UI hand-off ----------------------------------------------------------------
// The one lock of the program: the bridge between the worker and the UI thread.

std::mutex handOffMutex;
std::deque<std::function<void()>> handOffQueue;
bool handOffClosed = false;             // the loop has ended: drop what comes
std::atomic<bool> canWakeLoop{false};   // GLFW is up, glfwPostEmptyEvent works
bool loopAsleep = false;                // the loop waits for events with no tick due

// ---- UI thread state -------------------------------------------------------------

// GLFW reports errors on the thread that made them; only the UI thread's
// matter (init and window creation), the worker may post wake-ups.
thread_local std::string lastGlfwError;

struct Ui {
  std::unique_ptr<Window> window;
  double scale = 1;
  bool dark = false;
  DialogTexts texts;
  ImFont* regularFont = nullptr;
  ImFont* boldFont = nullptr;
  ImFont* smallFont = nullptr;
  // Redraw bookkeeping.
  int framesSinceChange = 0;
  int identicalFrames = 0;
  std::uint64_t lastFrameHash = 0;
  double nextFrameTime = 0;
};

Ui& ui() {
  static Ui state;
  return state;
}

void markChanged() {
  ui().framesSinceChange = 0;
  ui().identicalFrames = 0;
}

bool framesPending() {
  const Ui& u = ui();
  if (u.framesSinceChange < kMinFramesAfterChange) return true;
  return u.identicalFrames < 1 && u.framesSinceChange < kMaxFramesAfterChange;
}

void onGlfwError(int, const char* description) { lastGlfwError = description ? description : ""; }

// ---- Fonts ------------------------------------------------------------------------

// Font files stay loaded for the life of the process (the atlas keeps pointers).
const std::vector<char>* loadFontFile(const std::vector<std::string>& candidates) {
  static std::deque<std::vector<char>> loaded;
  for (const std::string& path : candidates) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) continue;
    const std::streamoff size = in.tellg();
    if (size <= 0) continue;
    std::vector<char> data(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(data.data(), size)) continue;
    loaded.push_back(std::move(data));
    return &loaded.back();
  }
  return nullptr;
}

ImFont* addFont(const std::vector<char>* file, float pixels, const ImWchar* ranges) {
  ImGuiIO& io = ImGui::GetIO();
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  config.OversampleH = 2;
  config.OversampleV = 1;
  if (!file) {
    config.SizePixels = pixels;
    return io.Fonts->AddFontDefault(&config);
  }
  return io.Fonts->AddFontFromMemoryTTF(const_cast<char*>(file->data()), static_cast<int>(file->size()),
                                        pixels, &config, ranges);
}

void loadFonts(double scale, const std::string& boldText) {
  Ui& u = ui();
  const float s = static_cast<float>(scale);
  const std::vector<char>* regular = loadFontFile(platform::regularFontFiles());
  const std::vector<char>* bold = loadFontFile(platform::boldFontFiles());
  if (!bold) bold = regular;

  // The bold face only ever shows the heading and the icon's mark.
  static ImVector<ImWchar> boldRanges;
  ImFontGlyphRangesBuilder builder;
  builder.AddText(boldText.c_str());
  builder.AddText("!");
  builder.BuildRanges(&boldRanges);

  u.regularFont = addFont(regular, std::round(kTextSize * s), kGlyphRanges);
  u.boldFont = addFont(bold, std::round(kTextSize * s), boldRanges.Data);
  u.smallFont = addFont(regular, std::round(kSmallTextSize * s), kGlyphRanges);
  ImGui::GetIO().FontDefault = u.regularFont;
}

// ---- Theme ---------------------------------------------------------------------------

void applyTheme(bool dark, double scale) {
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

ImU32 primaryColor(float alpha) {
  ImVec4 c = ImGui::GetStyle().Colors[ImGuiCol_CheckMark];  // the theme's accent
  c.w = alpha;
  return ImGui::GetColorU32(c);
}

// ---- Drawing --------------------------------------------------------------------------

float px(float units) { return units * static_cast<float>(ui().scale); }

ImVec2 textSize(ImFont* font, const std::string& text) {
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text.data(), text.data() + text.size());
}

// The status line's and the bar's heights: the text plus the inner spacing
// above and below.
float labelHeight() { return ui().regularFont->FontSize + 2 * px(kInnerSpacing); }
float barHeight() { return labelHeight(); }

// The padded box inside the content margin: the vertical box's rectangle.
void contentBox(ImVec2 display, ImVec2* min, ImVec2* max) {
  const float inset = std::round(px(2 * kSpacing));
  *min = ImVec2(inset, inset);
  *max = ImVec2(display.x - inset, display.y - inset);
}

// The smallest client size (pixels) that holds the content and its margins.
ImVec2 contentMinSize(const Window& window) {
  ImFont* font = ui().regularFont;
  const float inner = 2 * px(kInnerSpacing);
  float width = textSize(font, "100%").x + inner;
  if (window.statusLine) width = std::max(width, textSize(font, window.statusLine->text).x + inner);
  const float height = labelHeight() + px(kSpacing) + barHeight();
  const float margins = 2 * std::round(px(2 * kSpacing));
  return ImVec2(std::ceil(width + margins), std::ceil(height + margins));
}

void drawStatusAndBar(Window& window, ImDrawList* draw, ImVec2 display) {
  ImVec2 boxMin, boxMax;
  contentBox(display, &boxMin, &boxMax);
  ImFont* font = ui().regularFont;
  const float inner = std::round(px(kInnerSpacing));
  const ImU32 textColor = ImGui::GetColorU32(ImGuiCol_Text);

  if (window.statusLine) {
    const std::string& text = window.statusLine->text;
    draw->AddText(font, font->FontSize, ImVec2(boxMin.x + inner, boxMin.y + inner), textColor,
                  text.data(), text.data() + text.size());
  }

  if (window.bar) {
    const float top = std::round(boxMin.y + labelHeight() + px(kSpacing));
    const ImVec2 barMin(boxMin.x, top);
    const ImVec2 barMax(boxMax.x, std::round(top + barHeight()));
    const float fraction = progressFraction(*window.bar);
    if (fraction != 1.0f) draw->AddRectFilled(barMin, barMax, primaryColor(0.5f));
    if (fraction != 0.0f)
      draw->AddRectFilled(barMin, ImVec2(barMin.x + (barMax.x - barMin.x) * fraction, barMax.y), primaryColor(1));
    const std::string text = percentText(fraction);
    const ImVec2 size = textSize(font, text);
    const ImVec2 at(std::round((barMin.x + barMax.x - size.x) / 2), std::round((barMin.y + barMax.y - size.y) / 2));
    draw->AddText(font, font->FontSize, at, textColor, text.c_str());
  }
}

// ---- The error dialog's layout -----------------------------------------------------------

struct TextLine {
  const char* begin;
  const char* end;
  float width;
};

bool isBlank(unsigned int c) { return c == ' ' || c == '\t' || c == 0x3000; }

// Breaks text into lines no wider than wrapWidth at blanks and line feeds. A
// word wider than a whole line is cut where the line is full (a hash, an
// address) rather than pushed onto a line of its own first.
std::vector<TextLine> wrapText(ImFont* font, const std::string& text, float wrapWidth) {
  struct Char {
    const char* at;
    const char* next;
    unsigned int code;
  };
  const char* const textEnd = text.data() + text.size();
  auto decode = [textEnd](const char* at) {
    unsigned int code = 0;
    const int length = ImTextCharFromUtf8(&code, at, textEnd);
    return Char{at, at + std::max(length, 1), code};
  };
  auto advance = [font](unsigned int code) {
    return code == '\r' ? 0.0f : font->GetCharAdvance(static_cast<ImWchar>(code <= 0xFFFF ? code : 0xFFFD));
  };
  auto measure = [&](const char* begin, const char* end) {
    float width = 0;
    for (const char* p = begin; p < end;) {
      const Char c = decode(p);
      width += advance(c.code);
      p = c.next;
    }
    return width;
  };

  std::vector<TextLine> lines;
  auto addLine = [&](const char* begin, const char* end) {
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) --end;
    lines.push_back({begin, end, measure(begin, end)});
  };

  const char* p = text.data();
  const char* lineStart = p;
  const char* wordStart = p;  // after the line's last blank
  float width = 0;
  while (p < textEnd) {
    const Char c = decode(p);
    if (c.code == '\n') {
      addLine(lineStart, p);
      p = lineStart = wordStart = c.next;
      width = 0;
      continue;
    }
    const float w = advance(c.code);
    if (isBlank(c.code)) {  // blanks may hang past the edge
      width += w;
      p = c.next;
      wordStart = p;
      continue;
    }
    if (width + w > wrapWidth && p > lineStart) {
      const char* wordEnd = wordStart;
      while (wordEnd < textEnd) {
        const Char next = decode(wordEnd);
        if (isBlank(next.code) || next.code == '\n') break;
        wordEnd = next.next;
      }
      const bool wordFitsALine = measure(wordStart, wordEnd) <= wrapWidth;
      const char* cut = (wordFitsALine && wordStart > lineStart) ? wordStart : p;
      addLine(lineStart, cut);
      p = cut;
      while (p < textEnd && isBlank(decode(p).code)) p = decode(p).next;
      lineStart = wordStart = p;
      width = 0;
      continue;
    }
    width += w;
    p = c.next;
  }
  addLine(lineStart, textEnd);
  return lines;
}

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
  const float s = static_cast<float>(u.scale);
  DialogLayout layout;
  layout.rim = std::round(px(kDialogRim));

  const ImVec2 heading = textSize(u.boldFont, u.texts.heading);
  const float rowHeight = std::max(heading.y, u.boldFont->FontSize);
  const ImVec2 buttonText = textSize(u.regularFont, u.texts.button);
  layout.buttonSize = ImVec2(std::round(std::max(buttonText.x + 4 * px(kInnerSpacing), px(72))),
                             std::round(buttonText.y + 2 * px(kSpacing)));

  // Width: from the message set on one line with the regular text.
  float messageWidth = 0;
  for (const TextLine& line : wrapText(u.regularFont, dialog.message, FLT_MAX))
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
    layout.messageFont = variant.smallText ? u.smallFont : u.regularFont;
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

constexpr const char* kDialogId = "##error-dialog";

void drawErrorIcon(ImDrawList* draw, ImVec2 center, float radius) {
  draw->AddCircleFilled(center, radius, IM_COL32(0xD3, 0x2F, 0x2F, 0xFF), 32);
  ImFont* bold = ui().boldFont;
  const float size = bold->FontSize * 0.9f;
  const ImVec2 mark = bold->CalcTextSizeA(size, FLT_MAX, 0, "!");
  draw->AddText(bold, size, ImVec2(std::round(center.x - mark.x / 2), std::round(center.y - mark.y / 2)),
                IM_COL32_WHITE, "!");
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
  Ui& u = ui();

  ImGui::SetCursorPos(layout->headingAt);
  ImGui::PushFont(u.boldFont);
  ImGui::TextUnformatted(u.texts.heading.c_str());
  ImGui::PopFont();
  drawErrorIcon(draw, ImVec2(origin.x + layout->iconCenter.x, origin.y + layout->iconCenter.y), layout->iconRadius);

  ImGui::SetCursorPos(layout->messageAt);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  const ImGuiWindowFlags messageFlags =
      ImGuiWindowFlags_NoNav | (layout->scrolls ? ImGuiWindowFlags_AlwaysVerticalScrollbar : ImGuiWindowFlags_NoScrollbar);
  if (ImGui::BeginChild("##message", layout->messageSize, false, messageFlags)) {
    ImGui::PushFont(layout->messageFont);
    const float areaWidth = layout->messageSize.x - (layout->scrolls ? px(kScrollbarWidth) : 0);
    const float lineHeight = layout->messageFont->FontSize;
    // Only the lines in view are drawn.
    const std::size_t count = layout->lines.size();
    const float top = ImGui::GetScrollY() - layout->messagePadding;
    const std::size_t first = std::min(count, static_cast<std::size_t>(std::max(0.0f, top / lineHeight)));
    const std::size_t last = std::min(count, first + static_cast<std::size_t>(layout->messageSize.y / lineHeight) + 2);
    for (std::size_t i = first; i < last; ++i) {
      const TextLine& line = layout->lines[i];
      ImGui::SetCursorPos(ImVec2(std::round((areaWidth - line.width) / 2), layout->messagePadding + i * lineHeight));
      ImGui::TextUnformatted(line.begin, line.end);
    }
    ImGui::SetCursorPos(ImVec2(0, layout->messagePadding + count * lineHeight));
    ImGui::Dummy(ImVec2(1, layout->messagePadding));
    ImGui::PopFont();
  }
  ImGui::EndChild();
  ImGui::PopStyleVar(2);

  ImGui::SetCursorPos(layout->buttonAt);
  const bool pressed = ImGui::Button(u.texts.button.c_str(), layout->buttonSize);
  if (window.dialog->buttonFocused) {
    const float gap = std::round(px(2));
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    draw->PushClipRect(origin, ImVec2(origin.x + layout->panelSize.x, origin.y + layout->panelSize.y));
    draw->AddRect(ImVec2(min.x - gap, min.y - gap), ImVec2(max.x + gap, max.y + gap),
                  ImGui::GetColorU32(ImGuiCol_NavHighlight), ImGui::GetStyle().FrameRounding + gap, 0,
                  std::max(1.0f, std::round(px(2))));
    draw->PopClipRect();
  }
  if (pressed) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  if (pressed) dismissDialog(window);
}

std::uint64_t hashDrawData(const ImDrawData* data) {
  std::uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](const void* bytes, std::size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  };
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    mix(list->VtxBuffer.Data, list->VtxBuffer.size_in_bytes());
    mix(list->IdxBuffer.Data, list->IdxBuffer.size_in_bytes());
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      mix(&cmd.ClipRect, sizeof cmd.ClipRect);
      mix(&cmd.ElemCount, sizeof cmd.ElemCount);
    }
  }
  return hash;
}

void drawFrame(Window& window) {
  ImGui_ImplOpenGL2_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();

  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(display);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("##content", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs);
  ImGui::PopStyleVar();
  drawStatusAndBar(window, ImGui::GetWindowDrawList(), display);
  ImGui::End();

  drawErrorDialog(window, display);
  ImGui::Render();

  int width = 0, height = 0;
  glfwGetFramebufferSize(window.native, &width, &height);
  glViewport(0, 0, width, height);
  const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(background.x, background.y, background.z, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImDrawData* data = ImGui::GetDrawData();
  ImGui_ImplOpenGL2_RenderDrawData(data);
  glfwSwapBuffers(window.native);

  Ui& u = ui();
  const std::uint64_t hash = hashDrawData(data);
  u.identicalFrames = hash == u.lastFrameHash ? u.identicalFrames + 1 : 0;
  u.lastFrameHash = hash;
  ++u.framesSinceChange;
}

// ---- Input ------------------------------------------------------------------------------
// Installed before ImGui's own callbacks, which call these first.

Window* callbackWindow(GLFWwindow* native) {
  Window* window = ui().window.get();
  return window && window->native == native ? window : nullptr;
}

// ImGui 1.86 neither moves the focus with Tab nor sees a press and release
// that arrive in one batch of events, so the dialog's keys are handled here,
// at the moment they arrive.
void onKey(GLFWwindow* native, int key, int, int action, int) {
  markChanged();
  Window* window = callbackWindow(native);
  if (!window || !window->dialog || action == GLFW_RELEASE) return;
  if (key == GLFW_KEY_TAB) {
    window->dialog->buttonFocused = true;
  } else if (key == GLFW_KEY_SPACE && action == GLFW_PRESS && window->dialog->buttonFocused) {
    dismissDialog(*window);
  }
  // Escape and Return do nothing by design.
}

void onMouseButton(GLFWwindow*, int, int, int) { markChanged(); }
void onScroll(GLFWwindow*, double, double) { markChanged(); }
void onCursorEnter(GLFWwindow*, int) { markChanged(); }
void onFocus(GLFWwindow*, int) { markChanged(); }

// Hover only matters while the dialog's button is there.
void onCursorPos(GLFWwindow* native, double, double) {
  Window* window = callbackWindow(native);
  if (window && window->dialog) markChanged();
}

void onRefresh(GLFWwindow*) { markChanged(); }

void installCallbacks(GLFWwindow* native) {
  glfwSetKeyCallback(native, onKey);
  glfwSetMouseButtonCallback(native, onMouseButton);
  glfwSetScrollCallback(native, onScroll);
  glfwSetCursorEnterCallback(native, onCursorEnter);
  glfwSetWindowFocusCallback(native, onFocus);
  glfwSetCursorPosCallback(native, onCursorPos);
  glfwSetWindowRefreshCallback(native, onRefresh);
}

void closeHandOff() {
  std::lock_guard<std::mutex> lock(handOffMutex);
  handOffClosed = true;
  handOffQueue.clear();
}

// Waits for an event or a hand-off. While frames are due the loop wakes on its
// tick anyway and runs the hand-offs then, before drawing: nothing they change
// could be seen sooner, and a wake-up for each of the thousands of progress
// updates of a download would cost the UI thread a fifth of a core.
void sleepUntilWoken() {
  {
    std::lock_guard<std::mutex> lock(handOffMutex);
    if (!handOffQueue.empty()) return;
    loopAsleep = true;
  }
  glfwWaitEvents();
  std::lock_guard<std::mutex> lock(handOffMutex);
  loopAsleep = false;
}

void runEventLoop(Window& window) {
  Ui& u = ui();
  markChanged();
  u.nextFrameTime = glfwGetTime();
  for (;;) {
    runPosted();
    if (window.closeRequested || glfwWindowShouldClose(window.native)) break;
    if (!framesPending()) {
      sleepUntilWoken();
      continue;
    }
    const double now = glfwGetTime();
    if (now < u.nextFrameTime) {
      glfwWaitEventsTimeout(u.nextFrameTime - now);
      continue;
    }
    drawFrame(window);
    u.nextFrameTime = now + kFrameInterval;
  }
  closeHandOff();
}

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

struct Translation {
  const char* language;
  DialogTexts texts;
};

// Every text here must be within kGlyphRanges.
const Translation kTranslations[] = {
    {"en", {"Error", "OK"}},        {"de", {"Fehler", "OK"}},     {"fr", {"Erreur", "OK"}},
    {"es", {"Error", "Aceptar"}},   {"it", {"Errore", "OK"}},     {"pt", {"Erro", "OK"}},
    {"nl", {"Fout", "OK"}},         {"sv", {"Fel", "OK"}},        {"da", {"Fejl", "OK"}},
    {"nb", {"Feil", "OK"}},         {"no", {"Feil", "OK"}},       {"nn", {"Feil", "OK"}},
    {"fi", {"Virhe", "OK"}},        {"pl", {"Błąd", "OK"}},       {"cs", {"Chyba", "OK"}},
    {"sk", {"Chyba", "OK"}},        {"hu", {"Hiba", "OK"}},       {"ro", {"Eroare", "OK"}},
    {"hr", {"Pogreška", "U redu"}}, {"sl", {"Napaka", "V redu"}}, {"lt", {"Klaida", "Gerai"}},
    {"lv", {"Kļūda", "Labi"}},      {"et", {"Viga", "OK"}},       {"tr", {"Hata", "Tamam"}},
    {"ca", {"Error", "D'acord"}},   {"el", {"Σφάλμα", "OK"}},     {"ru", {"Ошибка", "OK"}},
    {"uk", {"Помилка", "OK"}},      {"be", {"Памылка", "OK"}},    {"bg", {"Грешка", "OK"}},
};

}  // namespace

// ---- UI hand-off ------------------------------------------------------------------

void post(std::function<void()> fn) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(handOffMutex);
    if (handOffClosed) return;
    handOffQueue.push_back(std::move(fn));
    // Only a loop with no tick due needs waking; it drains the whole queue.
    wake = loopAsleep;
    loopAsleep = false;
  }
  if (wake && canWakeLoop.load()) glfwPostEmptyEvent();
}

void runPosted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(handOffMutex);
    batch.swap(handOffQueue);
  }
  for (std::function<void()>& fn : batch) fn();
}

void refresh() { markChanged(); }

// ---- Application and window ---------------------------------------------------------

bool init(std::string* error) {
  glfwSetErrorCallback(onGlfwError);
  if (!glfwInit()) {
    if (error)
      *error = lastGlfwError.empty() ? "the window system cannot be reached" : lastGlfwError;
    return false;
  }
  canWakeLoop = true;
  return true;
}

Window& newWindow(const std::string& title) {
  Ui& u = ui();
  u.window = std::make_unique<Window>();
  u.window->title = title;
  return *u.window;
}

void resize(Window& window, float width, float height) {
  window.width = width;
  window.height = height;
}

void setFixedSize(Window& window) { window.fixedSize = true; }
void centerOnScreen(Window& window) { window.centred = true; }

void setContent(Window& window, Label& statusLine, ProgressBar& bar) {
  window.statusLine = &statusLine;
  window.bar = &bar;
}

bool showAndRun(Window& window, std::string* error) {
  if (window.closeRequested) return true;
  Ui& u = ui();

  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  float monitorScale = 1, unusedScale = 1;
  if (monitor) glfwGetMonitorContentScale(monitor, &monitorScale, &unusedScale);
  u.scale = windowScale(monitorScale, uiScalePreference());
  u.dark = platform::prefersDarkTheme();
  u.texts = dialogTexts(userLocale());

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  applyTheme(u.dark, u.scale);
  loadFonts(u.scale, u.texts.heading);
  // The glyphs are rasterised while the window system makes the window, which
  // takes longer still (the OpenGL driver loads): the window shows sooner.
  std::thread fontBuilder([&io] { io.Fonts->Build(); });

  int width = pixels(window.width, u.scale);
  int height = pixels(window.height, u.scale);

  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, window.fixedSize ? GLFW_FALSE : GLFW_TRUE);
  glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  lastGlfwError.clear();
  window.native = glfwCreateWindow(width, height, window.title.c_str(), nullptr, nullptr);
  fontBuilder.join();
  if (!window.native) {
    if (error) *error = lastGlfwError.empty() ? "no OpenGL 2.1 context" : lastGlfwError;
    return false;
  }
  // Content that needs more room than the requested size gets it.
  const ImVec2 minimum = contentMinSize(window);
  if (minimum.x > width || minimum.y > height) {
    width = std::max(width, static_cast<int>(minimum.x));
    height = std::max(height, static_cast<int>(minimum.y));
    glfwSetWindowSize(window.native, width, height);
  }
  if (window.fixedSize) glfwSetWindowSizeLimits(window.native, width, height, width, height);
  if (window.centred && monitor) {
    // The monitor's full rectangle, not its work area.
    if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) {
      int monitorX = 0, monitorY = 0;
      glfwGetMonitorPos(monitor, &monitorX, &monitorY);
      glfwSetWindowPos(window.native, monitorX + (mode->width - width) / 2, monitorY + (mode->height - height) / 2);
    }
  }
  platform::styleNativeWindow(window.native, u.dark);

  glfwMakeContextCurrent(window.native);
  glfwSwapInterval(0);  // the loop keeps its own tick; a blocking swap would hold up hand-offs
  installCallbacks(window.native);
  ImGui_ImplGlfw_InitForOpenGL(window.native, true);
  ImGui_ImplOpenGL2_Init();

  glfwShowWindow(window.native);
  runEventLoop(window);
  return true;
}

void showErrorDialog(Window& window, const std::string& message, std::function<void()> onDismiss) {
  window.dialog = ErrorDialog{message, std::move(onDismiss), false, nullptr, ImVec2()};
  markChanged();
}

void closeWindow(Window& window) {
  window.closeRequested = true;
  if (window.native) {
    glfwSetWindowShouldClose(window.native, GLFW_TRUE);
    glfwHideWindow(window.native);
  }
}

// ---- Rules ----------------------------------------------------------------------------------

double windowScale(double monitorScale, double uiScalePreference) {
  const double tenths = monitorScale * uiScalePreference * 10;
  // The product of two decimal settings lands a hair off the half (1.15 is
  // 1.1499999...); a tolerance keeps halves rounding away from zero.
  return std::copysign(std::floor(std::fabs(tenths) + 0.5 + 1e-9), tenths) / 10;
}

int pixels(double units, double scale) {
  // 400 × 1.3 is 520.0000000000001 in binary: do not round that up to 521.
  return static_cast<int>(std::ceil(units * scale - 1e-9));
}

double uiScalePreference() {
  const std::string setting = platform::environmentValue("QUORLA_UI_SCALE");
  if (setting.empty()) return 1;
  char* end = nullptr;
  const double value = std::strtod(setting.c_str(), &end);
  if (end == setting.c_str() || *end != '\0' || !(value > 0) || !std::isfinite(value)) return 1;
  return value;
}

float progressFraction(ProgressBar& bar) {
  bar.value = std::min(std::max(bar.value, bar.min), bar.max);
  if (!(bar.max > bar.min)) return 0;
  return static_cast<float>((bar.value - bar.min) / (bar.max - bar.min));
}

std::string percentText(float fraction) {
  const float percent = 100.0f * fraction;
  return std::to_string(static_cast<int>(percent)) + "%";
}

DialogTexts dialogTexts(const std::string& locale) {
  // "pt_BR.UTF-8@euro" → "pt"; "zh-Hant" → "zh".
  const std::string language = lowerAscii(locale.substr(0, locale.find_first_of("_-.@")));
  for (const Translation& t : kTranslations)
    if (language == t.language) return t.texts;
  return kTranslations[0].texts;
}

std::vector<std::string> dialogLanguages() {
  std::vector<std::string> languages;
  for (const Translation& t : kTranslations) languages.push_back(t.language);
  return languages;
}

bool fontCovers(char32_t code) {
  for (const ImWchar* range = kGlyphRanges; range[0]; range += 2)
    if (code >= range[0] && code <= range[1]) return true;
  return false;
}

float dialogPanelWidth(float messageTextWidth, float contentMinWidth, float windowWidth) {
  const float rims = 2 * kDialogRim;
  float width = messageTextWidth + 2 * kInnerSpacing + 2 * kDialogMargin + 2 * kSpacing;
  width = std::min({width, kMaxDialogWidth, 0.9f * windowWidth});
  width = std::max(width, contentMinWidth + rims);
  return std::min(width, windowWidth);
}

}  // namespace gui
