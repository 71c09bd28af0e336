#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/json.h"

namespace morvane::json {
namespace {

using namespace std::string_view_literals;

TEST(JsonWriter, MapKeysInByteOrderRecordsInDeclaredOrder) {
  // "B" (0x42) sorts before "a" (0x61), and UTF-8 keys (lead byte >= 0xC2)
  // after every ASCII key.
  Value v = Map{{"b", 1}, {"\u00e6", 2}, {"a", Record{{"z", true}, {"y", nullptr}}}, {"B", "x"}, {"z", 3}};
  // The nested Record keeps z before y even though it sits inside a sorted Map.
  EXPECT_EQ(write(v), "{\"B\":\"x\",\"a\":{\"z\":true,\"y\":null},\"b\":1,\"z\":3,\"\u00e6\":2}");
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"<a>&b", R"("\u003ca\u003e\u0026b")"},
      {"\u2028|\u2029", R"("\u2028|\u2029")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"a\0b"sv, R"("a\u0000b")"},
      {"\"\\/", R"("\"\\/")"},
      // Valid multi-byte text goes out as it is.
      {"\u00e6\u00f8\u00e5 \U0001F600", "\"\u00e6\u00f8\u00e5 \U0001F600\""},
      // Each byte that is not part of a valid sequence becomes one U+FFFD.
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"x\xc3", R"("x\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    // PrintToString shows control and invalid bytes as escapes, so the trace stays readable.
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(write(Value(c.in)), c.out);
  }
  // Keys take the same escapes.
  EXPECT_EQ(write(Map{{"<k>", 1}}), R"({"\u003ck\u003e":1})");
}

// The signed minimum and the unsigned maximum both print without overflow or a lost sign.
TEST(JsonWriter, Integers) {
  EXPECT_EQ(write(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(write(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(write(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(write(0), "0");
  EXPECT_EQ(write(-1), "-1");
}

// Plain decimal is used from 1e-6 up to below 1e21, and exponent notation outside that range. So
// 1e-7 prints as 1e-7, while 123456789e12 prints all 21 digits. Whole values drop any fraction, so
// 100.0 prints as 100, and negative zero keeps its sign.
TEST(JsonWriter, DoublesShortestWithExponentOnlyOutsideRange) {
  struct Case {
    double in;
    std::string_view out;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100.0, "100"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e-10, "1e-10"},
      {123456789e12, "123456789000000000000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(write(c.in), c.out);
  }
}

// JSON has no NaN or infinity, so all three become null.
TEST(JsonWriter, NonFiniteIsNull) {
  EXPECT_EQ(write(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(write(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(write(-std::numeric_limits<double>::infinity()), "null");
}

// Empty containers stay on one line even in Indented style. strings turns a list of texts into a
// JSON array, and an empty text stays "".
TEST(JsonWriter, EmptyContainers) {
  for (Style style : {Style::Compact, Style::Indented}) {
    EXPECT_EQ(write(Array{}, style), "[]");
    EXPECT_EQ(write(Map{}, style), "{}");
    EXPECT_EQ(write(Record{}, style), "{}");
  }
  EXPECT_EQ(write(strings({})), "[]");
  EXPECT_EQ(write(strings({"a", ""})), R"(["a",""])");
}

// Each level indents by two more spaces, a colon is followed by one space, and a closing bracket
// sits on its own line at the parent's indent. Nested empty containers stay as [] and {}.
TEST(JsonWriter, Indented) {
  Value v = Record{
      {"name", "x"},
      {"list", Array{1, Array{}, Map{}}},
      {"m", Map{{"k", Array{true}}}},
      {"e", Record{}},
  };
  EXPECT_EQ(write(v, Style::Indented),
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"m\": {\n"
            "    \"k\": [\n"
            "      true\n"
            "    ]\n"
            "  },\n"
            "  \"e\": {}\n"
            "}");
  // The compact form of the same value has no white space at all.
  EXPECT_EQ(write(v), R"({"name":"x","list":[1,[],{}],"m":{"k":[true]},"e":{}})");
}

}  // namespace
}  // namespace morvane::json
