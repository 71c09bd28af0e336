// Base64 of RFC 4648 (standard alphabet, with padding).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace morvane::base64 {

// Encodes bytes as standard Base64.
std::string encode(std::string_view bytes);

// Decodes standard Base64. Line feeds and carriage returns are skipped
// anywhere, as mail and PEM bodies wrap their lines; everything else must be
// the alphabet, in groups of four, with '=' padding only at the very end.
// Bits left over in the last group are ignored. The error names the
// offending byte: "illegal base64 data at input byte 7".
Result<std::string> decode(std::string_view text);

}  // namespace morvane::base64
