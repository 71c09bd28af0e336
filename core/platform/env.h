// The process environment, in UTF-8.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace morvane::platform {

// The variable's value; nullopt when it is not set.
std::optional<std::string> getEnv(const std::string& name);
// Sets a variable of this process (children started later see it).
void setEnv(const std::string& name, const std::string& value);
// Every "NAME=value" entry of the environment, in the system's order.
std::vector<std::string> environment();
// True when names are compared without regard to case (Windows).
bool envNamesIgnoreCase();

}  // namespace morvane::platform
