// Text in the window, set with Dear ImGui's own font code: one glyph per
// character from the rasterised atlas, left to right, no shaping.
#include "gui/text.h"

#include <imgui_internal.h>  // ImTextCharFromUtf8

#include <algorithm>
#include <cfloat>

namespace gui {

namespace {

bool isBlank(unsigned int c) { return c == ' ' || c == '\t' || c == 0x3000; }

float sizeOr(ImFont* font, float size) { return size > 0 ? size : font->FontSize; }

}  // namespace

ImVec2 measureText(ImFont* font, std::string_view text, float size) {
  return font->CalcTextSizeA(sizeOr(font, size), FLT_MAX, 0, text.data(), text.data() + text.size());
}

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

void drawText(ImDrawList* draw, ImFont* font, ImVec2 at, ImU32 color, std::string_view text, float size) {
  draw->AddText(font, sizeOr(font, size), at, color, text.data(), text.data() + text.size());
}

void drawTextLine(ImDrawList* draw, ImFont* font, ImVec2 at, ImU32 color, const TextLine& line) {
  draw->AddText(font, font->FontSize, at, color, line.begin, line.end);
}

}  // namespace gui
