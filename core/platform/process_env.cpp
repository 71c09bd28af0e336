// Shared by both backends: the environment rules of process starts.
#include <algorithm>
#include <cctype>

#include "core/platform/env.h"
#include "core/platform/process.h"

namespace morvane::platform {
namespace {

std::string_view nameOf(std::string_view entry) {
  // Windows keeps per-drive folders in entries such as "=C:=C:\x": the
  // leading '=' belongs to the name.
  auto eq = entry.find('=', 1);
  return entry.substr(0, eq);
}

bool sameName(std::string_view a, std::string_view b, bool ignoreCase) {
  if (!ignoreCase) return a == b;
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::vector<std::string> mergeEnvironment(std::vector<std::string> base, const std::vector<std::string>& extra) {
  const bool ignoreCase = envNamesIgnoreCase();
  for (const auto& entry : extra) {
    auto name = nameOf(entry);
    std::erase_if(base, [&](const std::string& e) { return sameName(nameOf(e), name, ignoreCase); });
    base.push_back(entry);
  }
  return base;
}

}  // namespace morvane::platform
