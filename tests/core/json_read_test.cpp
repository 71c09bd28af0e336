/*
 * Checks the JSON reader. parse must take the whole text as one value, and parseFirst reads only
 * the leading value. member looks up object keys without regard to ASCII case. The typed read
 * overloads report a Fit and change the target only when the fit is Ok. Fixtures go through doc,
 * which throws on bad JSON, so a typo in a test document fails loudly instead of passing as
 * nullptr or Missing. Case tables run in loops under SCOPED_TRACE, so a failure names its input
 * text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_read.h"

namespace morvane::json {
namespace {

// Throws rather than using a gtest ASSERT because ASSERT only works in functions returning void,
// and this helper returns a Doc; parse gives an empty optional for any rejected text.
Doc doc(std::string_view text) {
  auto d = parse(text);
  if (!d) throw std::runtime_error("bad test JSON: " + std::string(text));
  return *d;
}

// White space before and after the value is allowed. Anything else after it rejects the whole
// text: a second value, a comma or a stray letter. Empty or blank input and single-quoted keys are
// rejected too.
TEST(JsonParse, WholeTextMustBeOneValue) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a":[1,2]})", true}, {" \n\t[1] \r\n", true}, {"\"x\"", true}, {"", false},    {"   ", false},  {"{", false},
      {"{'a':1}", false},       {"{} {}", false},        {"1 2", false},  {"{}x", false}, {"[1],", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse(c.text).has_value(), c.ok);
  }
}

// dump writes compact JSON with members in the order they were read, so "b" stays before "a".
TEST(JsonParse, KeepsMemberOrder) { EXPECT_EQ(doc(R"({"b":1,"a":2})").dump(), R"({"b":1,"a":2})"); }

// Text after the first complete value is ignored. The value ends where its outer bracket, string
// or literal ends, so brackets inside strings and escaped quotes do not end it. A number with an
// exponent dumps as a floating value, giving -1500.0. Incomplete values, a truncated literal like
// nul and a leading closing brace all give nullopt.
TEST(JsonParseFirst, TakesTheFirstValueOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> dump;  // the value read, as compact JSON
  };
  const Case cases[] = {
      {R"({"a":1} trailing)", R"({"a":1})"},
      {R"({"a":1}{"b":2})", R"({"a":1})"},
      {"  [1,[2]]] x", "[1,[2]]"},
      // Braces and quotes inside strings don't count.
      {R"({"s":"}{\"]["} more)", R"({"s":"}{\"]["})"},
      {R"("a\\" "b")", R"("a\\")"},
      {R"("q\"}" z)", R"("q\"}")"},
      {"42 rest", "42"},
      {"true,false", "true"},
      {"null}", "null"},
      {"-1.5e3]", "-1500.0"},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {R"({"a":)", std::nullopt},
      {R"({"a":1)", std::nullopt},
      {R"({"a":"})", std::nullopt},
      {R"("abc)", std::nullopt},
      {"[1,}", std::nullopt},
      {"}{}", std::nullopt},
      {"nul", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto d = parseFirst(c.text);
    // ASSERT here stops the case, so c.dump is only dereferenced below when both sides agree that
    // a value was read.
    ASSERT_EQ(d.has_value(), c.dump.has_value());
    if (d) {
      EXPECT_EQ(d->dump(), *c.dump);
    }
  }
}

// Every key that equals the name under ASCII case folding matches, and the last one in document
// order wins, so Path, path and PATH resolve to 3. Only whole keys match, so pat misses. Arrays,
// strings and null give nullptr instead of an error.
TEST(JsonMember, CaseInsensitiveLastWins) {
  Doc d = doc(R"({"Path":1,"other":0,"path":2,"PATH":3})");
  const Doc* m = member(d, "pAtH");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(*m, 3);
  EXPECT_EQ(member(d, "missing"), nullptr);
  EXPECT_EQ(member(d, "pat"), nullptr);
  // Only ASCII letters fold.
  EXPECT_EQ(member(doc(R"({"\u00e6":1})"), "\u00c6"), nullptr);
  EXPECT_EQ(member(doc(R"(["path"])"), "path"), nullptr);
  EXPECT_EQ(member(doc(R"("path")"), "path"), nullptr);
  EXPECT_EQ(member(doc("null"), "path"), nullptr);
}

// An absent key and an explicit null both give Missing, and a value of another JSON type gives
// WrongType. In both cases the variable keeps its earlier value, so callers can preload defaults.
// The lookup ignores case, so S finds s.
TEST(JsonRead, MissingNullAndWrongTypeKeepTheField) {
  Doc d = doc(R"({"s":"text","n":null,"i":1,"b":true,"l":["x"]})");
  std::string s = "old";
  EXPECT_EQ(read(d, "absent", s), Fit::Missing);
  EXPECT_EQ(read(d, "n", s), Fit::Missing);
  EXPECT_EQ(read(d, "i", s), Fit::WrongType);
  EXPECT_EQ(s, "old");
  EXPECT_EQ(read(d, "S", s), Fit::Ok);
  EXPECT_EQ(s, "text");

  bool b = false;
  EXPECT_EQ(read(d, "s", b), Fit::WrongType);
  EXPECT_EQ(read(d, "i", b), Fit::WrongType);
  EXPECT_FALSE(b);
  EXPECT_EQ(read(d, "b", b), Fit::Ok);
  EXPECT_TRUE(b);

  double x = 7;
  EXPECT_EQ(read(d, "s", x), Fit::WrongType);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(read(d, "i", x), Fit::Ok);  // an integer is a fine double
  EXPECT_EQ(x, 1);

  // A failed list read leaves the whole vector as it was, not half filled.
  std::vector<std::string> l{"keep"};
  EXPECT_EQ(read(d, "s", l), Fit::WrongType);
  EXPECT_EQ(read(d, "n", l), Fit::Missing);
  EXPECT_EQ(l, std::vector<std::string>{"keep"});

  // Typed reads go through member(): the last matching member counts.
  EXPECT_EQ(read(doc(R"({"Count":1,"count":2})"), "COUNT", x), Fit::Ok);
  EXPECT_EQ(x, 2);
}

// Each row gives the Fit for reading the same value into std::int64_t and into int. Only integer
// literals fit, so 3.0 and 3e0 are WrongType. A value outside the target's range is WrongType and
// is not wrapped: 2147483648 fits int64 but not int, and 9223372036854775808 fits neither.
TEST(JsonRead, Integers) {
  struct Case {
    std::string_view json;
    Fit asInt64, asInt;
    std::int64_t value;  // the read value where the fit is Ok
  };
  const Case cases[] = {
      {"3", Fit::Ok, Fit::Ok, 3},
      {"-3", Fit::Ok, Fit::Ok, -3},
      {"0", Fit::Ok, Fit::Ok, 0},
      // Whole values written as floating point are not integers.
      {"3.0", Fit::WrongType, Fit::WrongType, 0},
      {"3e0", Fit::WrongType, Fit::WrongType, 0},
      {"3.5", Fit::WrongType, Fit::WrongType, 0},
      {"\"3\"", Fit::WrongType, Fit::WrongType, 0},
      {"true", Fit::WrongType, Fit::WrongType, 0},
      {"2147483647", Fit::Ok, Fit::Ok, 2147483647},
      {"-2147483648", Fit::Ok, Fit::Ok, -2147483648LL},
      {"2147483648", Fit::Ok, Fit::WrongType, 2147483648LL},
      {"-2147483649", Fit::Ok, Fit::WrongType, -2147483649LL},
      {"9223372036854775807", Fit::Ok, Fit::WrongType, 9223372036854775807LL},
      {"-9223372036854775808", Fit::Ok, Fit::WrongType, -9223372036854775807LL - 1},
      {"9223372036854775808", Fit::WrongType, Fit::WrongType, 0},
      {"18446744073709551615", Fit::WrongType, Fit::WrongType, 0},
  };
  // The sentinel 77 is not the value of any case, so an untouched target cannot be mistaken for
  // one that was written.
  constexpr std::int64_t untouched = 77;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.json));
    Doc d = doc("{\"v\":" + std::string(c.json) + "}");
    std::int64_t i64 = untouched;
    EXPECT_EQ(read(d, "v", i64), c.asInt64);
    // On any fit other than Ok the target must still hold the sentinel, which shows the read left
    // it alone.
    EXPECT_EQ(i64, c.asInt64 == Fit::Ok ? c.value : untouched);
    int i = static_cast<int>(untouched);
    EXPECT_EQ(read(d, "v", i), c.asInt);
    EXPECT_EQ(i, c.asInt == Fit::Ok ? c.value : untouched);
  }
}

// A null element becomes an empty string, and an empty array makes the list empty. An element that
// is neither a string nor null, or a value that is not an array, gives WrongType and keeps the
// earlier contents.
TEST(JsonRead, StringLists) {
  std::vector<std::string> l;
  EXPECT_EQ(read(doc(R"({"l":["a",null,"b"]})"), "l", l), Fit::Ok);
  EXPECT_EQ(l, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(read(doc(R"({"l":[]})"), "l", l), Fit::Ok);
  EXPECT_TRUE(l.empty());

  l = {"keep"};
  EXPECT_EQ(read(doc(R"({"l":["a",1]})"), "l", l), Fit::WrongType);
  EXPECT_EQ(read(doc(R"({"l":["a",["b"]]})"), "l", l), Fit::WrongType);
  EXPECT_EQ(read(doc(R"({"l":"a"})"), "l", l), Fit::WrongType);
  EXPECT_EQ(l, std::vector<std::string>{"keep"});
}

}  // namespace
}  // namespace morvane::json
