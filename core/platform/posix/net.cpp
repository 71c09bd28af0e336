/*
 * Answers true: listening sockets on this platform reuse their address.
 */
#include "core/platform/net.h"

namespace morvane::platform {

bool listenerReusesAddress() { return true; }

}  // namespace morvane::platform
