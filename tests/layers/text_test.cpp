// The dialog's text engine without a window: where lines break, the order and
// shape of the glyphs with the real fonts, fonts found for every script, and
// the lazy lines of a long text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "gui/gui_platform.h"
#include "gui/text/line_breaks.h"
#include "gui/text/text_chars.h"
#include "gui/text/text_layout.h"
#include "gui/text/text_pager.h"

namespace {

using namespace gui::text;

// ---- Line breaks ---------------------------------------------------------------------

// Every character one unit wide, ideographs two: a line of width 10 holds ten
// Latin letters or five ideographs.
float unitAdvance(char32_t code) {
  return breaksBetweenIdeographs(code) ? 2.0f : 1.0f;
}

std::vector<std::string> wrap(std::string_view text, float width) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (;;) {
    const LineSpan span = breakLine(text, at, width, unitAdvance);
    lines.emplace_back(text.substr(span.begin, span.end - span.begin));
    if (span.last) break;
    EXPECT_GT(span.next, at) << "no progress at " << at;
    if (span.next <= at) break;
    at = span.next;
  }
  return lines;
}

struct BreakCase {
  const char* what;
  const char* text;
  float width;
  std::vector<std::string> lines;
};

TEST(LineBreaks, TableOfCases) {
  const BreakCase cases[] = {
      {"Latin breaks at blanks", "The quick brown fox", 10, {"The quick", "brown fox"}},
      {"a word that fits a line moves to the next", "aaa bbbbbbbb", 10, {"aaa", "bbbbbbbb"}},
      {"blanks hang past the edge and are not shown", "abcdefghij   k", 10, {"abcdefghij", "k"}},
      {"an address longer than a line is cut where the line is full, not at dots or slashes",
       "Get \"http://example.com/a.b/c\": refused", 12,
       {"Get \"http://", "example.com/", "a.b/c\":", "refused"}},
      {"an address that fits a line is not split", "see www.example.org/x.y now", 20,
       {"see", "www.example.org/x.y", "now"}},
      {"Cyrillic breaks at blanks", "Хеш не совпал с ожидаемым", 14, {"Хеш не совпал", "с ожидаемым"}},
      {"Korean breaks at blanks, not between syllables", "수 없습니다", 5, {"수", "없습니다"}},
      {"line feeds end lines; a final one leaves an empty line", "a\n\nb\n", 10, {"a", "", "b", ""}},
      {"a carriage return before a line feed is not shown", "ab\r\ncd", 10, {"ab", "cd"}},
      {"Chinese breaks between ideographs", "文件校验失败请重试", 10, {"文件校验失", "败请重试"}},
      {"a closing mark stays with the ideograph before it", "ファイル新。再試行", 10, {"ファイル", "新。再試行"}},
      {"an opening bracket stays with what follows", "ファイル「更新」", 10, {"ファイル", "「更新」"}},
      {"a path after ideographs is cut where full, not after its slash", "更新/tmp/a.b", 7, {"更新/tm", "p/a.b"}},
      {"a Latin word after an ideograph breaks from it", "/t/更ab", 6, {"/t/更", "ab"}},
      {"Thai breaks between clusters, never before a mark or after a leading vowel", "ไม่พบไฟล์", 4,
       {"ไม่พ", "บไฟ", "ล์"}},
      {"Hindi breaks at blanks", "फ़ाइल नहीं मिली", 8, {"फ़ाइल", "नहीं", "मिली"}},
      {"an empty text is one empty line", "", 10, {""}},
  };
  for (const BreakCase& c : cases) EXPECT_EQ(wrap(c.text, c.width), c.lines) << c.what;
}

TEST(LineBreaks, EveryByteLiesOnOneLineWhateverTheBytes) {
  // Invalid sequences, control characters, a long run without blanks.
  std::string text = "ab\xff\xfe cd\x01\x7f\xc3 \xe6\x96\x87\xe4\xbb\xb6\t";
  for (int i = 0; i < 50; ++i) text += "xyz\xe6\x96\x87";
  text += "\n\xe0\xb8\x81\xe0\xb9\x88\r\n";
  for (float width : {1.0f, 3.0f, 7.0f, 40.0f}) {
    std::size_t at = 0;
    for (;;) {
      const LineSpan span = breakLine(text, at, width, unitAdvance);
      ASSERT_EQ(span.begin, at);
      ASSERT_LE(span.end, span.next);
      if (span.last) {
        EXPECT_EQ(span.next, text.size());
        break;
      }
      ASSERT_GT(span.next, at);
      // What lies between the shown end and the next line is blanks, CR, LF.
      for (std::size_t i = span.end; i < span.next; ++i) EXPECT_NE(std::string(" \t\r\n").find(text[i]), std::string::npos);
      at = span.next;
    }
  }
}

TEST(LineBreaks, WidestUnwrappedLineStopsAtTheCap) {
  EXPECT_FLOAT_EQ(widestUnwrappedLine("ab\nabcd  \nabc", 100, 1000, unitAdvance), 4);
  EXPECT_FLOAT_EQ(widestUnwrappedLine(std::string(500, 'a'), 100, 1000, unitAdvance), 100);
  EXPECT_FLOAT_EQ(widestUnwrappedLine(std::string(2000, 'a'), 100, 1000, unitAdvance), 100);
}

// ---- Shaping, order and fonts -----------------------------------------------------------

class Shaping : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(openFonts(gui::platform::regularFontFiles(), gui::platform::boldFontFiles()));
  }
  static ShapedLine shape(std::string_view text, bool rtl = false) { return shapeLine(text, rtl, Style{14, false}); }
  static std::vector<unsigned> glyphs(const ShapedLine& line) {
    std::vector<unsigned> ids;
    for (const PlacedGlyph& g : line.glyphs) ids.push_back(g.glyph);
    return ids;
  }
  static unsigned glyphOf(std::string_view character) {
    const ShapedLine line = shape(character);
    return line.glyphs.empty() ? 0 : line.glyphs[0].glyph;
  }
};

TEST_F(Shaping, ParagraphDirectionFollowsTheFirstStrongCharacter) {
  EXPECT_TRUE(startsRightToLeft("שלום world"));
  EXPECT_TRUE(startsRightToLeft("123, \"خطأ\" C:\\x"));
  EXPECT_FALSE(startsRightToLeft("world שלום"));
  EXPECT_FALSE(startsRightToLeft("Хеш: خطأ"));
  EXPECT_FALSE(startsRightToLeft("12 ... \n שלום"));  // the paragraph ends at the line feed
  EXPECT_FALSE(startsRightToLeft("\xE2\x81\xA7שלום\xE2\x81\xA9 abc"));  // an isolate is skipped
}

TEST_F(Shaping, HebrewReadsRightToLeftAndMixedLinesInBidiOrder) {
  const unsigned alef = glyphOf("א"), bet = glyphOf("ב"), gimel = glyphOf("ג");
  const unsigned a = glyphOf("a"), b = glyphOf("b");
  EXPECT_EQ(glyphs(shape("אבג", true)), (std::vector<unsigned>{gimel, bet, alef}));
  // A Hebrew word inside a left-to-right line, and a Latin word inside a
  // right-to-left one.
  const unsigned space = glyphOf(" ");
  EXPECT_EQ(glyphs(shape("ab אבג", false)), (std::vector<unsigned>{a, b, space, gimel, bet, alef}));
  EXPECT_EQ(glyphs(shape("אבג ab", true)), (std::vector<unsigned>{a, b, space, gimel, bet, alef}));
  // Glyphs advance left to right on screen.
  const ShapedLine line = shape("אבג ab", true);
  for (std::size_t i = 1; i < line.glyphs.size(); ++i) EXPECT_GT(line.glyphs[i].x, line.glyphs[i - 1].x);
}

TEST_F(Shaping, ArabicLettersJoin) {
  // Each letter alone is its isolated form; in a word they take their
  // joining forms, so the glyphs differ.
  const std::string word = "سلام";
  std::vector<unsigned> isolated;
  for (const char* letter : {"م", "ا", "ل", "س"}) isolated.push_back(glyphOf(letter));
  const std::vector<unsigned> joined = glyphs(shape(word, true));
  ASSERT_FALSE(joined.empty());
  EXPECT_NE(joined, isolated);
  EXPECT_NE(joined.back(), glyphOf("س")) << "the first letter takes its initial form";
}

TEST_F(Shaping, EveryScriptOfTheDialogHasItsGlyphs) {
  const unsigned missing = 0;
  const int ownFace = shape("a").glyphs[0].face;
  struct Case {
    const char* script;
    const char* text;
    bool ownFont;
  };
  const Case cases[] = {
      {"Latin", "Quorla", true},       {"Cyrillic", "совпал", true},   {"Greek", "Σφάλμα", true},
      {"Hebrew", "שגיאה", true},       {"Arabic", "خطأ", true},        {"Japanese", "ファイル更新", false},
      {"Chinese", "文件校验失败", false}, {"Traditional", "檔案驗證", false}, {"Korean", "파일 오류", false},
      {"Thai", "ไม่พบไฟล์", false},    {"Hindi", "फ़ाइल नहीं मिली", false}, {"Persian", "پرونده", true},
  };
  for (const Case& c : cases) {
    const ShapedLine line = shape(c.text, startsRightToLeft(c.text));
    ASSERT_FALSE(line.glyphs.empty()) << c.script;
    bool allOwn = true;
    for (const PlacedGlyph& g : line.glyphs) {
      if (g.glyph == glyphOf(" ")) continue;
      EXPECT_NE(g.glyph, missing) << c.script;
      allOwn = allOwn && g.face == ownFace;
    }
    EXPECT_EQ(allOwn, c.ownFont) << c.script;
    EXPECT_GT(line.width, 0) << c.script;
  }
  // A character that no font has is drawn as the missing-glyph box.
  EXPECT_EQ(glyphOf("\xF4\x8F\xBF\xBD"), missing);
}

TEST_F(Shaping, LatinAdvancesMatchTheWindowFont) {
  // The updater's font at size 14 measures 14 pixels from ascender to
  // descender: "M" in DejaVu Sans is 1767 of 2048 units wide, and the line
  // is 2384 units high.
  EXPECT_NEAR(advance(Style{14, false}, 'M'), 1767.0f * 14 / 2384, 1e-4);
  EXPECT_FLOAT_EQ(advance(Style{14, false}, '\t'), 4 * advance(Style{14, false}, ' '));
  // A glyph is drawn with coverage inside its box.
  GlyphBitmap bitmap;
  const ShapedLine line = shape("M");
  ASSERT_TRUE(drawGlyph(line.glyphs[0].face, line.glyphs[0].glyph, Style{14, false}, &bitmap));
  EXPECT_GT(bitmap.width, 5);
  EXPECT_GT(bitmap.height, 5);
  int inked = 0;
  for (unsigned char p : bitmap.pixels) inked += p > 128;
  EXPECT_GT(inked, 10);
}

// ---- Lines of a long text --------------------------------------------------------------

// Walks the view from where it is to the end of the text, a few pixels at a
// time, and gives the byte ranges of the lines seen, in order.
std::vector<std::pair<std::size_t, std::size_t>> scrollToTheEnd(TextPager& pager, float step) {
  std::vector<std::pair<std::size_t, std::size_t>> seen;
  for (int guard = 0; guard < 1000000; ++guard) {
    const TextPager::View view = pager.view();
    for (auto it = view.begin; it != view.end; ++it) {
      const std::pair<std::size_t, std::size_t> range{it->span.begin, it->span.next};
      if (seen.empty() || range.first > seen.back().first) seen.push_back(range);
    }
    if (pager.atEnd()) break;
    pager.scrollBy(step);
  }
  return seen;
}

void expectTiles(const std::vector<std::pair<std::size_t, std::size_t>>& ranges, std::size_t from, std::size_t to) {
  ASSERT_FALSE(ranges.empty());
  EXPECT_EQ(ranges.front().first, from);
  for (std::size_t i = 1; i < ranges.size(); ++i) ASSERT_EQ(ranges[i].first, ranges[i - 1].second) << "line " << i;
  EXPECT_EQ(ranges.back().second, to);
}

std::string longText() {
  // Short paragraphs, a paragraph far longer than the look-back without a
  // line feed, and one without a single blank.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of the first part\n";
  for (int i = 0; i < 30000; ++i) text += "word" + std::to_string(i % 97) + " ";
  text += "\n";
  text += std::string(150000, 'x');
  text += "\nend";
  return text;
}

TEST(TextPager, AShortTextIsLaidOutWholeAndScrollsExactly) {
  const std::string text = "one two three four five six seven eight nine ten eleven twelve";
  TextPager pager(text, 10, 2, 6, unitAdvance);
  EXPECT_TRUE(pager.exact());
  EXPECT_FALSE(pager.fitsInView());
  EXPECT_DOUBLE_EQ(pager.position(), 0);
  expectTiles(scrollToTheEnd(pager, 1), 0, text.size());
  EXPECT_TRUE((pager.view().end - 1)->span.last);
  TextPager small("a b", 10, 2, 6, unitAdvance);
  EXPECT_TRUE(small.fitsInView());
}

TEST(TextPager, ALongTextShowsEveryByteOnceFromTheStart) {
  const std::string text = longText();
  TextPager pager(text, 40, 16, 80, unitAdvance);
  EXPECT_FALSE(pager.exact());
  expectTiles(scrollToTheEnd(pager, 37), 0, text.size());
}

TEST(TextPager, AJumpIntoTheMiddleThenScrollingUpAndDownStaysWhole) {
  const std::string text = longText();
  for (double fraction : {0.3, 0.5, 0.7, 0.9}) {
    TextPager pager(text, 40, 16, 80, unitAdvance);
    pager.scrollTo(fraction);
    const std::size_t entry = pager.view().begin->span.begin;
    EXPECT_NEAR(static_cast<double>(entry) / text.size(), fraction, 0.02) << fraction;
    EXPECT_NEAR(pager.position(), fraction, 0.02);
    // Up to the start: the lines seen going up, joined, cover 0..entry.
    std::vector<std::pair<std::size_t, std::size_t>> up;
    for (int guard = 0; guard < 1000000 && pager.position() > 0; ++guard) {
      pager.scrollBy(-16);
      const auto& line = *pager.view().begin;
      if (up.empty() || line.span.begin < up.back().first) up.insert(up.begin(), {line.span.begin, line.span.next});
    }
    if (up.empty() || up.back().second != entry) up.push_back({entry, entry});  // nothing above the entry left
    expectTiles(up, 0, up.back().second);
    EXPECT_EQ(pager.view().begin->span.begin, 0u);
  }
  TextPager pager(text, 40, 16, 80, unitAdvance);
  pager.scrollTo(1.0);
  EXPECT_TRUE((pager.view().end - 1)->span.last);
  EXPECT_TRUE(pager.atEnd());
}

}  // namespace
