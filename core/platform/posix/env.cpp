/*
 * Reads and writes the environment on POSIX, directly through getenv, setenv and the global
 * environ array.
 */
#include "core/platform/env.h"

#include <cstdlib>

extern char** environ;

namespace morvane::platform {

std::optional<std::string> getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// The final 1 makes setenv replace a value that is already set.
void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

std::vector<std::string> environment() {
  std::vector<std::string> env;
  // The loop stops at the null entry that ends environ; a null environ gives an empty list.
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

bool envNamesIgnoreCase() { return false; }

}  // namespace morvane::platform
