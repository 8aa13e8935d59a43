// AtkText of the status line and the message: the whole text, its lines as
// they are drawn, and each character's place. The message may be as large as
// a program: the tree holds only the lines in view, and a line out of view is
// read up to its line feeds, never further than a bounded stretch. The
// bridge's thread only.
#include <glib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/accessibility/accessibility_atk.h"

namespace gui::platform::atk {

namespace {

// How far a line out of view is read on each side of the offset asked for.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// A text made valid UTF-8 (D-Bus refuses anything else), with its length in
// characters. Valid text, the usual case, is not copied.
struct ValidText {
  std::shared_ptr<const std::string> source;  // what the tree held
  std::shared_ptr<const std::string> text;    // valid UTF-8
  bool unchanged = true;                      // text is source: the tree's byte offsets hold
  glong characters = 0;
};

// The drawn lines in characters, for the tree they were read from.
struct CharacterLine {
  glong start = 0, end = 0;
  const AccessibleLine* line = nullptr;
};

struct TextState {
  ValidText status, message;
  std::shared_ptr<const AccessibleTree> linesOf;  // the tree `lines` came from
  std::vector<CharacterLine> lines;
};

TextState& textState() {
  static TextState s;
  return s;
}

void makeValid(ValidText& cache, const std::shared_ptr<const std::string>& source) {
  cache.source = source;
  cache.text = source;
  cache.unchanged = g_utf8_validate_len(source->data(), source->size(), nullptr);
  if (!cache.unchanged) {
    gchar* valid = g_utf8_make_valid(source->data(), static_cast<gssize>(source->size()));
    cache.text = std::make_shared<const std::string>(valid);
    g_free(valid);
  }
  cache.characters = g_utf8_strlen(cache.text->data(), static_cast<gssize>(cache.text->size()));
}

// The text a label node shows, valid UTF-8.
const ValidText& nodeText(Kind kind) {
  TextState& s = textState();
  const std::shared_ptr<const AccessibleTree> tree = currentTree();
  if (kind == Kind::Message) {
    static const auto empty = std::make_shared<const std::string>();
    const auto& message = tree->dialog ? tree->dialog->message : empty;
    if (s.message.source != message) makeValid(s.message, message);
    return s.message;
  }
  if (!s.status.source || *s.status.source != tree->status)
    makeValid(s.status, std::make_shared<const std::string>(tree->status));
  return s.status;
}

// The message's drawn lines with their character offsets. Offsets are counted
// from the last line's, so a view deep in a long message costs one count.
const std::vector<CharacterLine>& drawnLines() {
  TextState& s = textState();
  const std::shared_ptr<const AccessibleTree> tree = currentTree();
  if (s.linesOf == tree) return s.lines;
  s.linesOf = tree;
  s.lines.clear();
  const ValidText& t = nodeText(Kind::Message);
  if (!tree->dialog || !t.unchanged) return s.lines;
  const char* data = t.text->data();
  std::size_t byte = 0;
  glong character = 0;
  for (const AccessibleLine& line : tree->dialog->lines) {
    if (line.begin < byte || line.end > t.text->size()) break;
    character += g_utf8_pointer_to_offset(data + byte, data + line.begin);
    const glong end = character + static_cast<glong>(line.characters.size());
    s.lines.push_back(CharacterLine{character, end, &line});
    byte = line.begin;
  }
  return s.lines;
}

const CharacterLine* drawnLineAt(Kind kind, glong offset) {
  if (kind != Kind::Message) return nullptr;
  for (const CharacterLine& line : drawnLines())
    if (offset >= line.start && offset < line.end) return &line;
  return nullptr;
}

gint textLength(AtkText* text) { return static_cast<gint>(nodeText(kindOf(text)).characters); }

// The bytes of the characters [start, end) of a valid text; end -1: to the end.
gchar* textRange(const ValidText& t, glong start, glong end) {
  if (end < 0 || end > t.characters) end = t.characters;
  start = std::clamp<glong>(start, 0, end);
  const char* begin = g_utf8_offset_to_pointer(t.text->data(), start);
  const char* stop = g_utf8_offset_to_pointer(begin, end - start);
  return g_strndup(begin, static_cast<gsize>(stop - begin));
}

gchar* textGet(AtkText* text, gint start, gint end) { return textRange(nodeText(kindOf(text)), start, end); }

gunichar textCharacter(AtkText* text, gint offset) {
  const ValidText& t = nodeText(kindOf(text));
  if (offset < 0 || offset >= t.characters) return 0;
  return g_utf8_get_char(g_utf8_offset_to_pointer(t.text->data(), offset));
}

// The line around an offset that is not drawn: up to the line feeds around
// it, at most kMaxLineBytes on each side.
void undrawnLine(const ValidText& t, glong offset, gint* start, gint* end) {
  const char* data = t.text->data();
  const char* textEnd = data + t.text->size();
  const char* at = g_utf8_offset_to_pointer(data, offset);
  const char* floor = at - std::min<std::size_t>(kMaxLineBytes, static_cast<std::size_t>(at - data));
  const char* lineStart = at;
  while (lineStart > floor && lineStart[-1] != '\n') --lineStart;
  while (lineStart < at && (*lineStart & 0xC0) == 0x80) ++lineStart;  // a character's first byte
  const char* ceiling = at + std::min<std::size_t>(kMaxLineBytes, static_cast<std::size_t>(textEnd - at));
  const char* lineEnd = at;
  while (lineEnd < ceiling && *lineEnd != '\n') ++lineEnd;
  if (lineEnd < textEnd && *lineEnd == '\n') ++lineEnd;  // the line keeps its break
  while (lineEnd > at && lineEnd < textEnd && (*lineEnd & 0xC0) == 0x80) --lineEnd;
  *start = static_cast<gint>(offset - g_utf8_pointer_to_offset(lineStart, at));
  *end = static_cast<gint>(offset + g_utf8_pointer_to_offset(at, lineEnd));
}

// The character at an offset, or the line holding it: the drawn line when it
// is in view. What a reader asks of a read-only text; words and sentences are
// read as their line.
gchar* textSegment(Kind kind, gint offset, bool character, gint* start, gint* end) {
  const ValidText& t = nodeText(kind);
  *start = *end = 0;
  if (offset < 0 || offset > t.characters) return g_strdup("");
  if (character) {
    *start = offset;
    *end = static_cast<gint>(std::min<glong>(offset + 1, t.characters));
  } else if (const CharacterLine* line = drawnLineAt(kind, offset)) {
    *start = static_cast<gint>(line->start);
    *end = static_cast<gint>(line->end);
  } else {
    undrawnLine(t, offset, start, end);
  }
  return textRange(t, *start, *end);
}

gchar* textAtOffset(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
  return textSegment(kindOf(text), offset, boundary == ATK_TEXT_BOUNDARY_CHAR, start, end);
}

gchar* textStringAtOffset(AtkText* text, gint offset, AtkTextGranularity granularity, gint* start, gint* end) {
  return textSegment(kindOf(text), offset, granularity == ATK_TEXT_GRANULARITY_CHAR, start, end);
}

// A character's box: where the text engine drew it. The status line's
// characters share its box (it is one line).
void textCharacterExtents(AtkText* text, gint offset, gint* x, gint* y, gint* width, gint* height,
                          AtkCoordType coords) {
  const Kind kind = kindOf(text);
  const std::shared_ptr<const AccessibleTree> tree = currentTree();
  AccessibleBounds box;
  if (const CharacterLine* line = drawnLineAt(kind, offset)) {
    const AccessibleCharacter& c = line->line->characters[static_cast<std::size_t>(offset - line->start)];
    box = AccessibleBounds{line->line->bounds.x + c.x, line->line->bounds.y, c.width, line->line->bounds.height};
  } else if (kind == Kind::StatusLine && offset >= 0 && offset < nodeText(kind).characters) {
    box = tree->statusBounds;
  }
  const AtkRectangle place = placeOf(*tree, box, coords);
  *x = place.x;
  *y = place.y;
  *width = place.width;
  *height = place.height;
}

gint textOffsetAtPoint(AtkText* text, gint x, gint y, AtkCoordType coords) {
  const std::shared_ptr<const AccessibleTree> tree = currentTree();
  const AtkRectangle origin = placeOf(*tree, AccessibleBounds{}, coords);
  const float px = static_cast<float>(x - origin.x), py = static_cast<float>(y - origin.y);
  if (kindOf(text) != Kind::Message) return -1;
  for (const CharacterLine& line : drawnLines()) {
    const AccessibleBounds& b = line.line->bounds;
    if (py < b.y || py >= b.y + b.height) continue;
    for (std::size_t i = 0; i < line.line->characters.size(); ++i) {
      const AccessibleCharacter& c = line.line->characters[i];
      if (px >= b.x + c.x && px < b.x + c.x + c.width) return static_cast<gint>(line.start + static_cast<glong>(i));
    }
  }
  return -1;
}

gint textCaret(AtkText*) { return 0; }
gint textSelections(AtkText*) { return 0; }

}  // namespace

void textInterfaceInit(gpointer iface, gpointer) {
  AtkTextIface* text = static_cast<AtkTextIface*>(iface);
  text->get_text = textGet;
  text->get_character_count = textLength;
  text->get_character_at_offset = textCharacter;
  text->get_text_at_offset = textAtOffset;
  text->get_string_at_offset = textStringAtOffset;
  text->get_character_extents = textCharacterExtents;
  text->get_offset_at_point = textOffsetAtPoint;
  text->get_caret_offset = textCaret;
  text->get_n_selections = textSelections;
}

}  // namespace gui::platform::atk
