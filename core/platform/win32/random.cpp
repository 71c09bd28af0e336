/*
 * Fills the buffer with bytes from the system-preferred generator, in chunks of at most 1 GiB so
 * each count fits a ULONG; a failed chunk returns the NTSTATUS as the error code.
 */
#include "core/platform/random.h"

// windows.h first: bcrypt.h uses its types.
#include <windows.h>

#include <bcrypt.h>

namespace morvane::platform {

Status randomBytes(std::span<std::byte> out) {
  while (!out.empty()) {
    ULONG n = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
    NTSTATUS st = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st != 0) return std::unexpected(Error{"BCryptGenRandom failed", static_cast<long>(st)});
    out = out.subspan(n);
  }
  return {};
}

}  // namespace morvane::platform
