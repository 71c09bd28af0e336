// The hub's HTTP interface on 127.0.0.1:17803.
#pragma once

#include "core/http.h"
#include "dmx_hub/hub.h"

namespace morvane::dmx_hub {

// The route table inside withLocalCORS inside localOnly.
http::Handler buildMux(hub& h);

// The caller's source: the X-DMX-Source header, else the "source" query
// parameter, normalised.
std::string sourceFromRequest(const http::Request& req);
std::string clientIDFromRequest(const http::Request& req);

}  // namespace morvane::dmx_hub
