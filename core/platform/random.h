// Cryptographic random bytes (getrandom / BCryptGenRandom).
#pragma once

#include <cstddef>
#include <span>

#include "core/error.h"

namespace morvane::platform {

Status randomBytes(std::span<std::byte> out);

}  // namespace morvane::platform
