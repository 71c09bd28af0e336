#include <exception>

#include "core/log.h"
#include "dmx_hub/run.h"

// The hub always ends with exit status 0; what went wrong is in its log.
int main() {
  try {
    if (auto r = morvane::dmx_hub::run(); !r) morvane::logging::line("Fatal: " + r.error().message);
  } catch (const std::exception& e) {
    morvane::logging::line(std::string("Fatal: ") + e.what());
  }
  return 0;
}
