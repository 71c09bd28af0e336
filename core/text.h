// Small text helpers shared by the programs.
#pragma once

#include <string>
#include <string_view>

namespace morvane::text {

// Removes white space at both ends: ASCII space, \t \n \v \f \r and the
// Unicode space characters (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000).
std::string_view trimSpace(std::string_view s);

// ASCII case-insensitive equality, as HTTP header names and JSON keys use.
bool equalFold(std::string_view a, std::string_view b);

std::string toLowerAscii(std::string_view s);

// Lower case for comparing file names the way the user sees them: ASCII, and
// the capitals of Latin-1, Latin Extended-A, Greek and Cyrillic (Æ Ø Å, Ł,
// Σ, Я); other bytes, invalid UTF-8 included, stay as they are.
std::string toLower(std::string_view s);

// Decodes the UTF-8 sequence that starts at s[i]: its length in bytes and
// code point, or 0 when the bytes there are not valid UTF-8 (overlong forms
// and surrogates included).
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp);

// The text in double quotes, as the %q of messages prints it: quotes,
// backslashes, control characters and bytes that are not UTF-8 escaped
// ("\n", "\x01"); other UTF-8 kept as it is.
std::string quote(std::string_view s);

// Replaces byte sequences that are not valid UTF-8 by U+FFFD.
std::string validUtf8(std::string_view s);

}  // namespace morvane::text
