/*
 * Runs the host; an escaping exception prints "fatal" and exits with 1.
 */
#include <cstdio>
#include <exception>

#include "app_host/host.h"

int main() {
  try {
    return morvane::app_host::run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fatal: %s\n", e.what());
    return 1;
  }
}
