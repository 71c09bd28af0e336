// A minimal HTTP/1.1 GET for asking whether a local service answers: only
// the status code of the reply matters, its body is not read.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/error.h"

namespace morvane::http {

// GET http://host:port/path with an overall time limit for connecting,
// sending and reading the status line. No headers beyond Host. Fails on any
// network error or when the time is up.
Result<int> probeStatus(const std::string& host, std::uint16_t port, const std::string& path,
                        std::chrono::milliseconds limit);

}  // namespace morvane::http
