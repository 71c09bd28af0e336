/*
 * Listeners on Windows report that they do not reuse their address.
 */
#include "core/platform/net.h"

namespace morvane::platform {

bool listenerReusesAddress() { return false; }

}  // namespace morvane::platform
