// The one decoder of UTF-8 below the updater and the GUI, the UTF-16 code units
// of a code point, and ASCII letter case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/characters.h"

namespace {

using sys::utf8::kInvalid;

TEST(Utf8, DecodesWellFormedSequencesAndRefusesEveryIllFormedOne) {
  struct Case {
    std::string text;
    char32_t first;
    std::size_t firstLength;
    char32_t last;
    std::size_t lastLength;
  };
  const std::vector<Case> cases = {
      {"a", 'a', 1, 'a', 1},
      {"\xC3\xA9x", 0xE9, 2, 'x', 1},
      {"x\xE2\x80\x94", 'x', 1, 0x2014, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, 0x10FFFF, 4},
      {"\xC0\xAF", kInvalid, 1, kInvalid, 1},          // overlong '/'
      {"\xE0\x80\xAF", kInvalid, 1, kInvalid, 1},      // overlong, three bytes
      {"\xED\xA0\x80", kInvalid, 1, kInvalid, 1},      // a surrogate
      {"\xF4\x90\x80\x80", kInvalid, 1, kInvalid, 1},  // beyond U+10FFFF
      {"\xE2\x82", kInvalid, 1, kInvalid, 1},          // cut short
      {"\x80", kInvalid, 1, kInvalid, 1},              // a continuation alone
      {"\xFF", kInvalid, 1, kInvalid, 1},
      {"\xC3\xA9\xA9", 0xE9, 2, kInvalid, 1},          // a stray continuation at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const sys::utf8::Decoded first = sys::utf8::decodeFirst(c.text);
    EXPECT_EQ(first.code, c.first);
    EXPECT_EQ(first.length, c.firstLength);
    const sys::utf8::Decoded last = sys::utf8::decodeLast(c.text);
    EXPECT_EQ(last.code, c.last);
    EXPECT_EQ(last.length, c.lastLength);
  }
}

TEST(Utf8AndUtf16, EveryScalarValueRoundTrips) {
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    std::string bytes;
    sys::utf8::append(bytes, code);
    const sys::utf8::Decoded decoded = sys::utf8::decodeFirst(bytes);
    ASSERT_EQ(decoded.code, code);
    ASSERT_EQ(decoded.length, bytes.size());

    const sys::utf16::Units units = sys::utf16::encode(code);
    if (code < 0x10000) {
      ASSERT_EQ(units.count, 1u);
      ASSERT_EQ(units.unit[0], code);
    } else {
      ASSERT_EQ(units.count, 2u);
      ASSERT_TRUE(sys::utf16::isHighSurrogate(units.unit[0]));
      ASSERT_TRUE(sys::utf16::isLowSurrogate(units.unit[1]));
      ASSERT_EQ(sys::utf16::combine(units.unit[0], units.unit[1]), code);
    }
  }
  // What no text holds is written as U+FFFD.
  for (char32_t code : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    const sys::utf16::Units units = sys::utf16::encode(code);
    EXPECT_EQ(units.count, 1u);
    EXPECT_EQ(units.unit[0], 0xFFFD);
  }
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
  EXPECT_EQ(sys::asciiLowered("Content-Encoding: GZIP \xC3\x89\xC4\xB0"), "content-encoding: gzip \xC3\x89\xC4\xB0");
  EXPECT_TRUE(sys::equalsIgnoringAsciiCase("LOCALHOST", "localhost"));
  EXPECT_FALSE(sys::equalsIgnoringAsciiCase("localhost", "localhost."));
  EXPECT_FALSE(sys::equalsIgnoringAsciiCase("@", "`"));  // one apart from 'A' and 'a', not letters
  EXPECT_FALSE(sys::equalsIgnoringAsciiCase("[", "{"));
  EXPECT_TRUE(sys::startsWithIgnoringAsciiCase("Transfer-Encoding: chunked", "transfer-encoding:"));
  EXPECT_FALSE(sys::startsWithIgnoringAsciiCase("Transfer", "transfer-encoding:"));
  EXPECT_EQ(sys::asciiLower(char32_t{0x212A}), char32_t{0x212A});  // KELVIN SIGN is not ASCII
}

}  // namespace
