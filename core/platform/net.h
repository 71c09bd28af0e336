// Socket details that differ between the platforms.
#pragma once

namespace morvane::platform {

// Whether a listener sets SO_REUSEADDR. POSIX refuses a port that still has
// connections in TIME_WAIT without it; on Windows the same option would let a
// second listener take a port in use, which the suite's single-instance
// rules rely on not happening.
bool listenerReusesAddress();

}  // namespace morvane::platform
