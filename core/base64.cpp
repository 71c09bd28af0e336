/*
 * Encodes and decodes standard padded Base64 through one 64-character alphabet. encode reads three
 * bytes at a time into a 24-bit value and writes four characters. decode looks each character up
 * in a 256-entry table built from the same alphabet at compile time and rebuilds bytes group by
 * group, and its errors give the offset of the offending byte.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace morvane::base64 {
namespace {

constexpr std::uint8_t invalid = 0xff;

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet maps to invalid (0xff), which no sextet value 0..63 can equal.
constexpr std::array<std::uint8_t, 256> decodeTable() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = invalid;
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}

constexpr auto table = decodeTable();

std::unexpected<Error> illegalAt(std::size_t offset) {
  return fail("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  // Example: 4 bytes reserve (4+2)/3*4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = at(i) << 16;
    if (i + 1 < bytes.size()) v |= at(i + 1) << 8;
    if (i + 2 < bytes.size()) v |= at(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    // A short last chunk is padded: 1 byte gives two characters and "==" ("M" becomes "TQ=="), and
    // 2 bytes give three characters and "=".
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
  }
  return out;
}

Result<std::string> decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int have = 0;        // sextets in the current group
  int padding = 0;     // '=' seen in the current group
  bool ended = false;  // a padded group closed the data
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r') continue;
    if (ended) return illegalAt(i);
    if (c == '=') {
      // Padding fills the third and fourth places of a group only.
      if (have + padding < 2) return illegalAt(i);
      ++padding;
    } else {
      if (padding > 0 || table[c] == invalid) return illegalAt(i);
      group = group << 6 | table[c];
      ++have;
    }
    if (have + padding < 4) continue;
    // Shifting by the padded places puts the sextets where a full group would have them; two
    // sextets yield one byte and three yield two.
    group <<= 6 * padding;
    out += static_cast<char>(group >> 16 & 0xff);
    if (have >= 3) out += static_cast<char>(group >> 8 & 0xff);
    if (have == 4) out += static_cast<char>(group & 0xff);
    // After a padded group, any further byte other than a line break is an error.
    ended = padding > 0;
    group = 0;
    have = padding = 0;
  }
  // A group cut short: the data ended where the rest was due.
  if (have + padding != 0) return illegalAt(text.size());
  return out;
}

}  // namespace morvane::base64
