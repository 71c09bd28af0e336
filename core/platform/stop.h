// Requests to stop the process: interrupt and termination. POSIX: SIGINT
// and SIGTERM. Windows: the console's control events (Ctrl+C is the
// interrupt; closing, logging off and shutting down terminate), and, for a
// program without a console, the session-end and close messages of a hidden
// window, so that logging off still stops the program in order.
#pragma once

#include <functional>
#include <string>

namespace morvane::platform {

// Holds the stop requests back from their default action (ending the
// process at once). Call first thing, before any thread starts, so that
// every thread inherits it.
void holdStopRequests();

// Calls onStop once, on a thread of its own, with the name of the first
// stop request: "interrupt" or "terminated". On Windows the session may end
// as soon as the call returns: return only when the program has stopped.
void onStopRequest(std::function<void(const std::string& name)> onStop);

}  // namespace morvane::platform
