#pragma once

#include "core/error.h"
#include "core/http_server.h"

namespace morvane::dmx_hub {

// The server settings of the hub's API.
http::ServerLimits hubServerLimits();

// The whole hub process: single-instance probe, serving, and the stop.
Status run();

}  // namespace morvane::dmx_hub
