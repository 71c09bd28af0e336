// The process log: lines prefixed with the local date and time to the
// microsecond ("2024/05/17 09:41:07.250318 message"), each written whole, to
// standard error until a file takes over. Safe to call from every thread.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace morvane::logging {

// Sends every later line to the end of this file, created when missing. On
// failure the lines stay on standard error.
Status toFile(const std::string& path);

void line(std::string_view message);

}  // namespace morvane::logging
