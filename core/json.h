// JSON values and the one writer of the suite. Its output follows the rules
// the front end and the other programs rely on:
// - keys of a Map come out in ascending byte order; fields of a Record in the
//   order they were declared;
// - '<', '>' and '&' inside strings are written as \u003c, \u003e, \u0026,
//   U+2028 and U+2029 as \u2028 and \u2029, invalid UTF-8 as \ufffd;
// - numbers in the shortest form that reads back to the same value, with an
//   exponent only below 1e-6 and from 1e21 on;
// - compact, or indented by two spaces per level with ": " after keys.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace morvane::json {

class Value;
struct Field;

using Array = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;  // byte order
using Record = std::vector<Field>;                      // declared order

class Value {
 public:
  using Storage =
      std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Map, Record>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(std::int64_t{i}) {}
  Value(long i) : v_(std::int64_t{i}) {}
  Value(long long i) : v_(std::int64_t{i}) {}
  Value(unsigned i) : v_(std::uint64_t{i}) {}
  Value(unsigned long i) : v_(std::uint64_t{i}) {}
  Value(unsigned long long i) : v_(std::uint64_t{i}) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Map m) : v_(std::move(m)) {}
  Value(Record r) : v_(std::move(r)) {}

  const Storage& storage() const { return v_; }

 private:
  Storage v_;
};

struct Field {
  std::string key;
  Value value;
};

// A list of texts as an Array; an empty list stays [] (never null).
Array strings(const std::vector<std::string>& list);

enum class Style { Compact, Indented };

// The JSON text of v, without a trailing line feed.
std::string write(const Value& v, Style style = Style::Compact);
void writeTo(std::string& out, const Value& v, Style style = Style::Compact);

// One JSON string literal, quotes included, with the escapes above.
void writeString(std::string& out, std::string_view s);
// One number in the form above.
void writeNumber(std::string& out, double d);

}  // namespace morvane::json
