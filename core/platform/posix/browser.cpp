/*
 * Starts a browser on Linux without waiting for it: the first of three browsers found on PATH gets
 * args, or else xdg-open gets the address, or else the address is printed.
 */
#include "core/platform/browser.h"

#include <cstdio>

#include "core/platform/process.h"

namespace morvane::platform {

void startBrowser(const std::vector<std::string>& args, const std::string& address) {
  for (const char* name : {"microsoft-edge", "google-chrome", "chromium"}) {
    auto path = lookPath(name);
    if (!path) continue;
    ProcessSpec spec{.program = *path, .args = args, .out = Stream::Null, .err = Stream::Null};
    // This return runs whether start succeeded or not, so only the first browser found is ever
    // tried.
    if (auto child = start(spec)) child->release();
    return;
  }
  if (auto opener = lookPath("xdg-open")) {
    ProcessSpec spec{.program = *opener, .args = {address}, .out = Stream::Null, .err = Stream::Null};
    if (auto child = start(spec)) {
      child->release();
      return;
    }
  }
  std::fprintf(stderr, "Open %s in a browser\n", address.c_str());
}

}  // namespace morvane::platform
