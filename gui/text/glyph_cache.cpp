/*
 * Rasterises each glyph of a shaped line on first use into square alpha texture pages packed shelf
 * by shelf, and adds one textured quad per glyph to an ImGui draw list. drawLine asks glyphFor for
 * each glyph; glyphFor finds room through reserve, which opens new pages and marks the cache full
 * past kMaxPages. beginGlyphFrame must run before each frame's drawing: once the cache is full it
 * deletes every page and entry, so a cached glyph is only valid until then.
 */
#include "gui/text/glyph_cache.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace gui::text {

namespace {

constexpr int kPageSize = 512;  // pixels, square; 256 KiB of alpha each
constexpr int kMaxPages = 8;    // beyond this the pages start over at the next frame
constexpr int kGap = 1;         // between glyphs, so that filtering never bleeds

struct CachedGlyph {
  int page = -1;  // -1: nothing to draw (a space)
  int x = 0, y = 0, width = 0, height = 0;
  int left = 0, top = 0;
};

struct Page {
  GLuint texture = 0;
  int shelfX = 0, shelfY = 0, shelfHeight = 0;
};

struct Cache {
  std::vector<Page> pages;
  // Key: face, glyph, size in 64ths of a pixel (12.5 px gives 800), bold. Glyphs with nothing to
  // draw are stored too, with page -1, so they are not rasterised again.
  std::map<std::tuple<int, unsigned, long, bool>, CachedGlyph> glyphs;
  bool full = false;
};

Cache& cache() {
  static Cache state;
  return state;
}

GLuint newTexture() {
  GLint previous = 0;
  // The caller's bound texture is put back afterwards, so creating a page leaves the GL state as
  // it found it.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  const std::vector<unsigned char> empty(static_cast<std::size_t>(kPageSize) * kPageSize, 0);
  // One byte per pixel: rows of any width must be read unpadded, not aligned to four bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, kPageSize, kPageSize, 0, GL_ALPHA, GL_UNSIGNED_BYTE, empty.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  return texture;
}

// A place for a w × h bitmap: the current shelf, a new shelf, a new page.
bool reserve(int w, int h, int* page, int* x, int* y) {
  Cache& c = cache();
  // A bitmap larger than a page never fits; glyphFor then draws the glyph as nothing.
  if (w + kGap > kPageSize || h + kGap > kPageSize) return false;
  // Two tries: the last page first; if it has no room a page is added, and the second try on the
  // empty page succeeds because of the size check above.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!c.pages.empty()) {
      Page& p = c.pages.back();
      // Full shelf: the next shelf starts below the tallest glyph so far. With shelfX 500 and w
      // 20, 500 + 20 + 1 > 512 opens a new shelf.
      if (p.shelfX + w + kGap > kPageSize) {
        p.shelfY += p.shelfHeight + kGap;
        p.shelfX = 0;
        p.shelfHeight = 0;
      }
      if (p.shelfY + h + kGap <= kPageSize) {
        *page = static_cast<int>(c.pages.size()) - 1;
        *x = p.shelfX;
        *y = p.shelfY;
        p.shelfX += w + kGap;
        p.shelfHeight = std::max(p.shelfHeight, h);
        return true;
      }
    }
    // Glyphs of this frame must stay, so a full cache still grows; it is
    // emptied at the next frame.
    if (static_cast<int>(c.pages.size()) >= kMaxPages) c.full = true;
    c.pages.push_back({newTexture(), 0, 0, 0});
  }
  return false;
}

const CachedGlyph& glyphFor(const PlacedGlyph& placed, const Style& style) {
  Cache& c = cache();
  const auto key = std::make_tuple(placed.face, placed.glyph, std::lround(style.size * 64), style.bold);
  auto it = c.glyphs.find(key);
  if (it != c.glyphs.end()) return it->second;
  CachedGlyph entry;
  GlyphBitmap bitmap;
  if (drawGlyph(placed.face, placed.glyph, style, &bitmap) && bitmap.width > 0 && bitmap.height > 0 &&
      reserve(bitmap.width, bitmap.height, &entry.page, &entry.x, &entry.y)) {
    entry.width = bitmap.width;
    entry.height = bitmap.height;
    entry.left = bitmap.left;
    entry.top = bitmap.top;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, c.pages[entry.page].texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, entry.x, entry.y, bitmap.width, bitmap.height, GL_ALPHA, GL_UNSIGNED_BYTE,
                    bitmap.pixels.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  } else {
    entry.page = -1;
  }
  // Entries of a std::map keep their address when others are inserted, so references handed out
  // earlier in the frame stay valid.
  return c.glyphs.emplace(key, entry).first->second;
}

}  // namespace

void beginGlyphFrame() {
  Cache& c = cache();
  if (!c.full) return;
  for (Page& p : c.pages) glDeleteTextures(1, &p.texture);
  c.pages.clear();
  c.glyphs.clear();
  c.full = false;
}

void drawLine(ImDrawList* draw, const ShapedLine& line, const Style& style, ImVec2 topLeft, ImU32 color) {
  const float baseline = std::round(topLeft.y + ascent(style));
  // Texel to UV: a glyph at x 256 starts at u 0.5.
  const float inverse = 1.0f / kPageSize;
  int boundPage = -1;
  for (const PlacedGlyph& placed : line.glyphs) {
    const CachedGlyph& g = glyphFor(placed, style);
    if (g.page < 0) continue;
    // The texture changes only when the page does, keeping ImGui's draw commands few; each push is
    // popped before the next.
    if (g.page != boundPage) {
      if (boundPage >= 0) draw->PopTextureID();
      draw->PushTextureID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(cache().pages[g.page].texture)));
      boundPage = g.page;
    }
    const float x = std::round(topLeft.x + placed.x) + static_cast<float>(g.left);
    const float y = std::round(baseline + placed.y) - static_cast<float>(g.top);
    draw->PrimReserve(6, 4);
    draw->PrimRectUV(ImVec2(x, y), ImVec2(x + g.width, y + g.height), ImVec2(g.x * inverse, g.y * inverse),
                     ImVec2((g.x + g.width) * inverse, (g.y + g.height) * inverse), color);
  }
  if (boundPage >= 0) draw->PopTextureID();
}

}  // namespace gui::text
