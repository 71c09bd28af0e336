/*
 * Tests the base64 encoder and decoder from both sides. Encoding pads to whole groups of four and
 * round-trips every byte value. Decoding takes the standard alphabet with padding and skips CR and
 * LF anywhere. Anything else is refused with an error naming the offset of the first bad input
 * byte.
 */
#include <gtest/gtest.h>

#include "core/base64.h"

namespace morvane::base64 {
namespace {

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode("a"), "YQ==");
  EXPECT_EQ(encode("ab"), "YWI=");
  // 0xFB 0xFF 0xBF splits into the 6-bit groups 62, 63, 62, 63, which exercises the two symbols
  // beyond letters and digits.
  EXPECT_EQ(encode("\xfb\xff\xbf"), "+/+/");
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(decode(encode(all)), all);
  // 513 zero bytes are 171 whole groups of three, so 171 × 4 = 684 'A's and no padding.
  EXPECT_EQ(encode(std::string(513, '\0')), std::string(684, 'A'));
}

// The line-break case splits both the data and the "==" padding, and still decodes to "abcd".
TEST(Base64, DecodesPaddedTextAndSkipsLineBreaks) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YWJjZA==", "abcd"},
      {"iVBORw0KGgo=", "\x89PNG\r\n\x1a\n"},
      {"+/+/", "\xfb\xff\xbf"},
      {"YW\r\nJj\nZA=\r\n=\n", "abcd"},
      // Bits past the last byte are not checked.
      {"YR==", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = decode(c.in);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.out);
  }
}

// The offset counts from 0. "YQ" fails at 2, its end, because padding is required, and "not
// base64!" fails at 3, the space.
TEST(Base64, RefusesWhatIsNotStandardBase64) {
  struct Case {
    const char* in;
    const char* error;
  } cases[] = {
      {"YQ", "illegal base64 data at input byte 2"},        // no padding
      {"YQ=", "illegal base64 data at input byte 3"},       // half the padding
      {"Y===", "illegal base64 data at input byte 1"},      // padding too early
      {"YQ==YQ==", "illegal base64 data at input byte 4"},  // data after the end
      {"YW Jj", "illegal base64 data at input byte 2"},     // blanks are not skipped
      {"YW-_", "illegal base64 data at input byte 2"},      // the URL alphabet
      {"YQ=a", "illegal base64 data at input byte 3"},     {"not base64!", "illegal base64 data at input byte 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = decode(c.in);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.error);
  }
}

}  // namespace
}  // namespace morvane::base64
