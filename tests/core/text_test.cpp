/*
 * Checks the text helpers, which work on UTF-8 bytes in std::string_view. They trim Unicode white
 * space, lowercase text, compare with ASCII-only case folding, decode one code point, repair
 * invalid UTF-8 and quote text for messages. Many cases feed in broken byte sequences to show they
 * pass through untouched or, in validUtf8, are replaced by U+FFFD.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/text.h"

namespace morvane::text {
namespace {

using namespace std::string_view_literals;

// Trims ASCII white space and Unicode spaces such as U+00A0, U+3000 and the line and paragraph
// separators from both ends, while white space inside the text stays.
TEST(Text, TrimSpace) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\rabc \r\n", "abc"},
      {"\u00a0abc\u3000", "abc"},
      {"\u0085\u1680\u2000\u200a x  y \u2028\u2029\u202f\u205f", "x  y"},
      {"   ", ""},
      {"\u3000 \u00a0", ""},
      // U+200B is not white space.
      {"\u200bx\u200b", "\u200bx\u200b"},
      // Broken sequences are not spaces, not even the tail of one: 0xA0 alone
      // is the second byte of U+00A0, and "\xE3\x80" is U+3000 cut short.
      {"\xa0"
       "abc\xa0",
       "\xa0"
       "abc\xa0"},
      {"abc \xa0", "abc \xa0"},
      {" abc\xe3\x80", "abc\xe3\x80"},
      {"\xc2 abc", "\xc2 abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(trimSpace(c.in), c.out);
  }
}

TEST(Text, ToLowerCoversTheLettersOfEuropeanFileNames) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"SANG.PDF", "sang.pdf"},           {"ÆBLE ØST ÅEN", "æble øst åen"},
      {"ÀÉÎÕÜ ÝÞ × ß", "àéîõü ýþ × ß"},  // the multiplication sign has no case
      {"ŁÓDŹ ŽĎĽ Ÿ İ", "łódź žďľ ÿ i"},   {"ΣΟΦΊΑ ЯБЛОКО Ёж", "σοφία яблоко ёж"},
      {"bad \xff byte", "bad \xff byte"}, {"🎵 Noder", "🎵 noder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(toLower(c.in), c.out);
  }
  // The literal is split around \xff so the B after it is not read as part of the hex escape. The
  // B after the invalid byte is still lowered.
  EXPECT_EQ(toLower("A\xff"
                    "B"sv),
            "a\xff"
            "b"sv);
}

// Each pair is checked in both orders, since the result must not depend on argument order, and
// strings of different length are never equal.
TEST(Text, EqualFold) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Type", "content-TYPE", true},
      {"", "", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      // Only ASCII letters fold; a bit trick (c | 0x20) would wrongly pair these.
      {"@", "`", false},
      {"[", "{", false},
      {"\u00c6", "\u00e6", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(equalFold(c.a, c.b), c.equal);
    EXPECT_EQ(equalFold(c.b, c.a), c.equal);
  }
}

// decodeUtf8 returns the byte length of the sequence at the index and sets cp. It returns 0 for
// anything that is not a shortest-form scalar value: overlong forms, surrogates, values above
// U+10FFFF, and cut-short or broken sequences.
TEST(Text, DecodeUtf8) {
  struct Case {
    std::string_view bytes;
    std::size_t len;  // 0: invalid
    char32_t cp;
  };
  const Case cases[] = {
      {"A", 1, U'A'},
      {"\0"sv, 1, 0},
      {"\xc3\xa6", 2, 0xE6},
      {"\xdf\xbf", 2, 0x7FF},
      {"\xe0\xa0\x80", 3, 0x800},
      {"\xe2\x80\xa8", 3, 0x2028},
      {"\xed\x9f\xbf", 3, 0xD7FF},
      {"\xee\x80\x80", 3, 0xE000},
      {"\xf0\x9f\x98\x80", 4, 0x1F600},
      {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      // Overlong forms.
      {"\xc0\xaf", 0, 0},
      {"\xc1\xbf", 0, 0},
      {"\xe0\x80\xaf", 0, 0},
      {"\xf0\x80\x80\xaf", 0, 0},
      // Surrogates.
      {"\xed\xa0\x80", 0, 0},
      {"\xed\xbf\xbf", 0, 0},
      // Past U+10FFFF.
      {"\xf4\x90\x80\x80", 0, 0},
      {"\xf5\x80\x80\x80", 0, 0},
      {"\xff", 0, 0},
      // Stray continuation byte, cut short, bad continuation.
      {"\x80", 0, 0},
      {"\xc3", 0, 0},
      {"\xe2\x80", 0, 0},
      {"\xf0\x9f\x98", 0, 0},
      {"\xc3(", 0, 0},
      {"\xe2\x28\xa1", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    char32_t cp = 0xFFFFFFFF;
    EXPECT_EQ(decodeUtf8(c.bytes, 0, cp), c.len);
    // cp is checked only for valid sequences, so nothing is asserted about what a failed decode
    // leaves in it.
    if (c.len) {
      EXPECT_EQ(static_cast<unsigned long>(cp), static_cast<unsigned long>(c.cp));
    }
  }
  // Decoding starts at the given index and stops at the end of the text.
  char32_t cp = 0;
  // Index 1 skips the a, so the two-byte sequence after it decodes to U+00E6 with length 2.
  EXPECT_EQ(decodeUtf8("a\xc3\xa6", 1, cp), 2u);
  EXPECT_EQ(static_cast<unsigned long>(cp), 0xE6ul);
  // The view is cut to the lead byte alone, so the result is 0 even though the literal's next byte
  // would complete the sequence.
  EXPECT_EQ(decodeUtf8(std::string_view("\xc3\xa6", 1), 0, cp), 0u);
}

// Valid text, including a U+FFFD already present, comes back unchanged. An invalid byte, or a
// sequence cut off at the end, becomes U+FFFD.
TEST(Text, ValidUtf8) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\u00e6\u00f8\u00e5 \U0001F600 \ufffd", "\u00e6\u00f8\u00e5 \U0001F600 \ufffd"},
      {"a\xff"
       "b",
       "a\ufffd"
       "b"},
      {"ab\xc3", "ab\ufffd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(validUtf8(c.in), c.out);
  }
}

// Printable text, including non-ASCII letters, is kept. Quotes and backslashes get a backslash,
// common control characters use short escapes, and other control or invalid bytes use \x with two
// hex digits.
TEST(Text, QuoteEscapesWhatAMessageCantShow) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"abc", "\"abc\""},
      {"blå", "\"blå\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string_view("\x01\x7f\xff", 3), "\"\\x01\\x7f\\xff\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace morvane::text
