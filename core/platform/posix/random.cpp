/*
 * Fills the span from getrandom, resuming after short reads and EINTR; any other error fails, and
 * an empty span succeeds at once.
 */
#include "core/platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace morvane::platform {

Status randomBytes(std::span<std::byte> out) {
  while (!out.empty()) {
    ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("getrandom", errno));
    }
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace morvane::platform
