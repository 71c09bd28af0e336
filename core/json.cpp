/*
 * Turns a Value tree into JSON text by recursive descent. writeTo starts writeValue at depth zero,
 * and writeValue dispatches on the variant's alternative: arrays recurse element by element, while
 * Map and Record both go through writeObject, which differs between them only in how a key and a
 * value are taken from each member. newline writes nothing in Compact style and otherwise a line
 * feed plus two spaces per depth, so indentation comes entirely from the depth passed down.
 * Strings and doubles use writeString and writeNumber, which callers may also use directly.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>

#include "core/text.h"

namespace morvane::json {
namespace {

constexpr char hex[] = "0123456789abcdef";

void newline(std::string& out, Style style, int depth) {
  if (style == Style::Compact) return;
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

template <class Int>
void writeInt(std::string& out, Int i) {
  // 24 bytes hold any 64-bit integer: the longest forms take 20 characters, such as the minimum
  // int64 with its sign, so to_chars cannot run out of room and r.ptr always marks the end.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

void writeValue(std::string& out, const Value& v, Style style, int depth);

template <class Members, class KeyOf, class ValueOf>
void writeObject(std::string& out, const Members& members, KeyOf key, ValueOf value, Style style, int depth) {
  // An empty object stays "{}" on one line even when indented, with no newline between the braces.
  if (members.empty()) {
    out += "{}";
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& m : members) {
    if (!first) out += ',';
    first = false;
    // Each member goes on its own line one level deeper, and the closing brace returns to the
    // parent's depth.
    newline(out, style, depth + 1);
    writeString(out, key(m));
    out += style == Style::Compact ? ":" : ": ";
    writeValue(out, value(m), style, depth + 1);
  }
  newline(out, style, depth);
  out += '}';
}

void writeValue(std::string& out, const Value& v, Style style, int depth) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          writeInt(out, x);
        } else if constexpr (std::is_same_v<T, double>) {
          writeNumber(out, x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          writeString(out, x);
        } else if constexpr (std::is_same_v<T, Array>) {
          // Empty arrays are written "[]" for the same reason as empty objects.
          if (x.empty()) {
            out += "[]";
            return;
          }
          out += '[';
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (i) out += ',';
            newline(out, style, depth + 1);
            writeValue(out, x[i], style, depth + 1);
          }
          newline(out, style, depth);
          out += ']';
        } else if constexpr (std::is_same_v<T, Map>) {
          // A Map iterates in its comparator's order, which gives keys in ascending byte order.
          writeObject(
              out, x, [](const auto& kv) -> const std::string& { return kv.first; },
              [](const auto& kv) -> const Value& { return kv.second; }, style, depth);
        } else {
          // The only alternative left is Record, whose fields are written in vector order.
          writeObject(
              out, x, [](const Field& f) -> const std::string& { return f.key; },
              [](const Field& f) -> const Value& { return f.value; }, style, depth);
        }
      },
      v.storage());
}

}  // namespace

Array strings(const std::vector<std::string>& list) { return Array(list.begin(), list.end()); }

void writeString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t cp = 0;
      std::size_t len = text::decodeUtf8(s, i, cp);
      if (len == 0) {
        out += "\\ufffd";
        ++i;
      } else if (cp == 0x2028 || cp == 0x2029) {
        // Valid JSON, but they end a line in JavaScript source.
        out += cp == 0x2028 ? "\\u2028" : "\\u2029";
        i += len;
      } else {
        out.append(s, i, len);
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '<':
      case '>':
      case '&':
        // Keeps the text harmless when a page embeds it in HTML.
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void writeNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    // JSON has no NaN or infinity.
    out += "null";
    return;
  }
  char buf[64];
  double a = std::fabs(d);
  // Zero takes the fixed path, where "0e+00" gives digits "0" and exponent 0, written as "0".
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  // Always the shortest digits: to_chars in fixed format would give every
  // digit of a large value's exact binary value (123456789e12 ->
  // "123456788999999995904"), so fixed notation is laid out from these.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  if (!exp) {
    if (s.front() == '-') {
      out += '-';
      s.remove_prefix(1);
    }
    const std::size_t e = s.find('e');
    int exponent = 0;
    // The '+' is skipped because from_chars does not accept a leading plus sign.
    std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
    std::string digits;
    for (char c : s.substr(0, e))
      if (c != '.') digits += c;
    // "1.5e-03" gives digits "15" and exponent -3, written as "0." plus two zeros plus "15":
    // "0.0015".
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (digits.size() <= static_cast<std::size_t>(exponent) + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent) + 1);
      out += '.';
      out.append(digits, static_cast<std::size_t>(exponent) + 1);
    }
    return;
  }
  // "1e-07" -> "1e-7": a two-digit exponent loses its leading zero.
  auto e = s.find('e');
  // Only a zero-padded exponent of two characters is shortened. "1e+21" has '2' at that spot and
  // stays as it is.
  if (e != std::string_view::npos && s.size() - e == 4 && s[e + 2] == '0') {
    out.append(s.substr(0, e + 2));
    out.append(s.substr(e + 3));
    return;
  }
  out.append(s);
}

std::string write(const Value& v, Style style) {
  std::string out;
  writeTo(out, v, style);
  return out;
}

void writeTo(std::string& out, const Value& v, Style style) { writeValue(out, v, style, 0); }

}  // namespace morvane::json
