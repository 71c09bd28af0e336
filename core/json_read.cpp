/*
 * Reads JSON into Doc trees and pulls typed fields out of them. parse and parseFirst report bad
 * input as an empty optional instead of throwing, while decodeFirst returns an error message. Both
 * First variants first cut the text at the end of its first value, found by a cheap scan, so
 * anything after that value is ignored. member looks up keys case-insensitively, and the read
 * overloads go through readWith, which stores into out only when the member is present, non-null
 * and of a fitting type. toValue converts a whole Doc into a Value.
 */
#include "core/json_read.h"

#include <limits>

#include "core/text.h"

namespace morvane::json {

std::optional<Doc> parse(std::string_view text) {
  // With exceptions turned off, malformed text yields a discarded value, which is checked on the
  // next line.
  Doc doc = Doc::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

namespace {

// Finds where the first JSON value of the text ends, by depth and string
// state alone; the value itself is then checked by the real parser.
std::optional<std::size_t> firstValueEnd(std::string_view s) {
  std::size_t i = 0;
  auto ws = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  };
  ws();
  if (i >= s.size()) return std::nullopt;
  // A scalar ends at the first delimiter: "12 34" ends at 2 and "true,x" at 4. The parser then
  // judges whether that slice is valid.
  if (s[i] != '{' && s[i] != '[' && s[i] != '"') {
    // A scalar runs to the next delimiter.
    while (i < s.size() && std::string_view(" \t\r\n{}[],:\"").find(s[i]) == std::string_view::npos) ++i;
    return i;
  }
  int depth = 0;
  bool inString = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      // A backslash skips the following character, so an escaped quote does not close the string.
      if (c == '\\')
        ++i;
      else if (c == '"') {
        inString = false;
        // A top-level string ends at its closing quote.
        if (depth == 0) return i + 1;
      }
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '{' || c == '[')
      ++depth;
    else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
      if (depth < 0) return std::nullopt;
    }
  }
  // The text ended inside an open value or string, such as "{\"a\":1".
  return std::nullopt;
}

}  // namespace

std::optional<Doc> parseFirst(std::string_view text) {
  auto end = firstValueEnd(text);
  if (!end) return std::nullopt;
  return parse(text.substr(0, *end));
}

Result<Doc> decodeFirst(std::string_view text) {
  auto end = firstValueEnd(text);
  if (!end) {
    // Blank or empty text gives "EOF"; a value that is started but never closed gives the other
    // message.
    bool blank = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
    return fail(blank ? "EOF" : "unexpected end of JSON input");
  }
  try {
    // This overload throws on invalid input, which the catch below turns into a failure.
    return Doc::parse(text.substr(0, *end));
  } catch (const Doc::exception& e) {
    // "[json.exception.parse_error.101] parse error at ...": the reason alone.
    std::string_view what = e.what();
    // The bracketed exception tag and the space after it are removed, leaving only the reason.
    if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string_view::npos)
      what.remove_prefix(close + 2);
    return fail(std::string(what));
  }
}

const Doc* member(const Doc& doc, std::string_view name) {
  if (!doc.is_object()) return nullptr;
  // Every key is checked and the last case-insensitive match wins: for {"Name":1,"name":2},
  // looking up "NAME" gives 2.
  const Doc* found = nullptr;
  for (auto it = doc.begin(); it != doc.end(); ++it)
    if (text::equalFold(it.key(), name)) found = &it.value();
  return found;
}

Value toValue(const Doc& d) {
  switch (d.type()) {
    case Doc::value_t::object: {
      Map m;
      for (auto it = d.begin(); it != d.end(); ++it) m.insert_or_assign(it.key(), toValue(it.value()));
      return m;
    }
    case Doc::value_t::array: {
      Array a;
      for (const auto& e : d) a.push_back(toValue(e));
      return a;
    }
    case Doc::value_t::string:
      return d.get<std::string>();
    case Doc::value_t::boolean:
      return d.get<bool>();
    case Doc::value_t::number_integer:
    case Doc::value_t::number_unsigned:
    case Doc::value_t::number_float:
      // Every kind of number becomes a double, so integers above 2^53 can change: 9007199254740993
      // becomes 9007199254740992.
      return d.get<double>();
    default:
      return nullptr;
  }
}

namespace {

template <class T, class Get>
Fit readWith(const Doc& object, std::string_view name, T& out, Get get) {
  const Doc* m = member(object, name);
  // A member that is null counts as missing, the same as one that is absent.
  if (!m || m->is_null()) return Fit::Missing;
  std::optional<T> v = get(*m);
  if (!v) return Fit::WrongType;
  // out is left as it was unless the result is Ok.
  out = std::move(*v);
  return Fit::Ok;
}

template <class Int>
std::optional<Int> integer(const Doc& d) {
  if (d.is_number_unsigned()) {
    auto u = d.get<std::uint64_t>();
    // Values too large for Int are rejected, not wrapped: 3000000000 read into an int gives
    // WrongType.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    return static_cast<Int>(u);
  }
  if (d.is_number_integer()) {
    auto i = d.get<std::int64_t>();
    if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max()) return std::nullopt;
    return static_cast<Int>(i);
  }
  // A number written with a fraction or an exponent (3.0, 3e0) is not an
  // integer, even when its value is whole.
  return std::nullopt;
}

}  // namespace

Fit read(const Doc& object, std::string_view name, std::string& out) {
  return readWith(object, name, out,
                  [](const Doc& d) { return d.is_string() ? std::optional(d.get<std::string>()) : std::nullopt; });
}

Fit read(const Doc& object, std::string_view name, bool& out) {
  return readWith(object, name, out,
                  [](const Doc& d) { return d.is_boolean() ? std::optional(d.get<bool>()) : std::nullopt; });
}

Fit read(const Doc& object, std::string_view name, std::int64_t& out) {
  return readWith(object, name, out, integer<std::int64_t>);
}

Fit read(const Doc& object, std::string_view name, int& out) { return readWith(object, name, out, integer<int>); }

Fit read(const Doc& object, std::string_view name, double& out) {
  return readWith(object, name, out,
                  [](const Doc& d) { return d.is_number() ? std::optional(d.get<double>()) : std::nullopt; });
}

Fit read(const Doc& object, std::string_view name, std::vector<std::string>& out) {
  return readWith(object, name, out, [](const Doc& d) -> std::optional<std::vector<std::string>> {
    if (!d.is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& e : d) {
      // Null elements become empty strings, so ["a",null] reads as {"a",""}. Any other non-string
      // element rejects the whole list.
      if (e.is_null())
        list.emplace_back();
      else if (e.is_string())
        list.push_back(e.get<std::string>());
      else
        return std::nullopt;
    }
    return list;
  });
}

}  // namespace morvane::json
