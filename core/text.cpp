/*
 * UTF-8 helpers built around decodeUtf8: trimming, lowering, validating and quoting walk the
 * string one sequence at a time through it, and treat a zero return as one bad byte to stop at,
 * keep, replace or escape. toLower lowers a fixed set of scripts by arithmetic on code points and
 * re-encodes the result, while equalFold and toLowerAscii apply std::tolower byte by byte.
 */
#include "core/text.h"

#include <cctype>
#include <cstdint>

namespace morvane::text {
namespace {}  // namespace

// Requires i < s.size(): s[i] is read before any bounds check.
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // Leads 0x80..0xC1 give 0: continuation bytes, and the two leads that could only start an
  // overlong 2-byte form.
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (len == 0 || c > 0xF4 || i + len > s.size()) return 0;
  // Keeps the lead's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4. For C3 A9 this gives
  // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  cp = c & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are invalid.
  static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return len;
}

namespace {

bool isSpace(char32_t c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    char32_t cp = 0;
    std::size_t len = decodeUtf8(s, start, cp);
    if (len == 0 || !isSpace(cp)) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the first byte of the last sequence.
    std::size_t k = end - 1;
    while (k > start && end - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    char32_t cp = 0;
    std::size_t len = decodeUtf8(s, k, cp);
    // The decoded length must reach end exactly, else the tail is not one valid sequence and
    // trimming stops. For "a" then C2 A0, k steps back to 1, decodes U+00A0 of length 2 and end
    // becomes 1.
    if (len != end - k || !isSpace(cp)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

namespace {

char32_t lowerRune(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  // À..Þ except ×, Greek capitals except the unassigned U+03A2, and Cyrillic А..Я all sit 0x20
  // below their small letters.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
    return c + 0x20;
  // Ѐ..Џ map to ѐ..џ, 0x50 higher.
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  // Greek capitals with tonos.
  if (c == 0x386) return 0x3AC;
  // Έ, Ή, Ί map to έ, ή, ί; U+0388 + 0x25 = U+03AD.
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  if (c == 0x130) return 'i';
  if (c == 0x178) return 0xFF;
  // Latin Extended-A pairs each capital with the small letter after it; the
  // runs from U+0139 and U+0179 start on an odd code point.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c % 2 == 0 ? c + 1 : c;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c % 2 == 1 ? c + 1 : c;
  return c;
}

// Writes at most three bytes; toLower never passes a code point above 0xFFFF, because it copies
// 4-byte sequences unchanged and lowerRune never maps upward past that.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = decodeUtf8(s, i, cp);
    // Invalid bytes are copied one at a time and 4-byte sequences whole, since no letter mapped
    // here lies beyond U+FFFF.
    if (len == 0 || len == 4) {
      out.append(s, i, len == 0 ? 1 : len);
      i += len == 0 ? 1 : len;
      continue;
    }
    appendUtf8(out, lowerRune(cp));
    i += len;
  }
  return out;
}

std::string validUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = decodeUtf8(s, i, cp);
    // Each bad byte gets its own U+FFFD, so a truncated E2 82 becomes two replacement characters.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

std::string quote(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = decodeUtf8(s, i, cp);
    // Read before the length test because a zero or one-byte result falls through to the byte
    // switch below, and the loop still advances one byte.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (len > 1) {
      out.append(s, i, len);
      i += len;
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
      default:
        // Control bytes, DEL and bytes that are not valid UTF-8 become \x with two lower-case hex
        // digits, e.g. 0xFF prints as \xff.
        if (c < 0x20 || c >= 0x7F) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

}  // namespace morvane::text
