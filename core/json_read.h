// Reading request bodies: a JSON parser (nlohmann::ordered_json, which keeps
// the members in the order they were sent) and helpers that match member
// names without regard to ASCII case, the way request records are read:
// {"Path": ...}, {"path": ...} and {"PATH": ...} all fill the field "path",
// and when several match, the last one sent wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"

#include "core/error.h"

namespace morvane::json {

using Doc = nlohmann::ordered_json;

// The text as one JSON value (white space around it allowed); nullopt when it
// is not valid JSON or holds more than one value.
std::optional<Doc> parse(std::string_view text);

// The first JSON value of the text; what follows it is not read. nullopt
// when the text does not begin with a complete valid value.
std::optional<Doc> parseFirst(std::string_view text);

// The first JSON value of the text, or the reader's reason why there is
// none ("unexpected end of JSON input" when the value doesn't end).
Result<Doc> decodeFirst(std::string_view text);

// The member of an object whose name matches `name` without regard to ASCII
// case (the last such member); nullptr when there is none or doc is not an
// object.
const Doc* member(const Doc& doc, std::string_view name);

// How a member fitted the field it was read into.
enum class Fit {
  Missing,    // no such member, or null: the field keeps its value
  Ok,         // read
  WrongType,  // present with another type: the field keeps its value
};

// A value read without a record to fit into, ready to be written back the
// way the front end's own values come back: every number as a double (in
// its shortest form), objects as maps with their keys in byte order, the
// rest as it came.
Value toValue(const Doc& d);

// Typed reads of one member into a field. Integers must be written without a
// fraction or exponent and lie within the field's range; lists must hold only the element type (null
// elements become empty texts).
Fit read(const Doc& object, std::string_view name, std::string& out);
Fit read(const Doc& object, std::string_view name, bool& out);
Fit read(const Doc& object, std::string_view name, std::int64_t& out);
Fit read(const Doc& object, std::string_view name, int& out);
Fit read(const Doc& object, std::string_view name, double& out);
Fit read(const Doc& object, std::string_view name, std::vector<std::string>& out);

}  // namespace morvane::json
