/*
 * Opens the browser. The first Edge or Chrome install found under ProgramFiles(x86), ProgramFiles
 * or LocalAppData, in the listed order, is started with args and its output discarded. Without
 * one, rundll32's URL handler opens address with the system's default program.
 */
#include "core/platform/browser.h"

#include "core/paths.h"
#include "core/platform/env.h"
#include "core/platform/fs.h"
#include "core/platform/process.h"

namespace morvane::platform {

void startBrowser(const std::vector<std::string>& args, const std::string& address) {
  struct Candidate {
    const char* variable;
    const char* vendor;
    const char* product;
    const char* exe;
  };
  static constexpr Candidate candidates[] = {
      {"ProgramFiles(x86)", "Microsoft", "Edge", "msedge.exe"}, {"ProgramFiles", "Microsoft", "Edge", "msedge.exe"},
      {"LocalAppData", "Microsoft", "Edge", "msedge.exe"},      {"ProgramFiles", "Google", "Chrome", "chrome.exe"},
      {"ProgramFiles(x86)", "Google", "Chrome", "chrome.exe"},  {"LocalAppData", "Google", "Chrome", "chrome.exe"},
  };
  for (const auto& c : candidates) {
    // An unset variable leaves the sub-path relative to the working folder.
    std::string base = getEnv(c.variable).value_or("");
    std::string path = paths::join({base, c.vendor, c.product, "Application", c.exe});
    if (!fileStatus(path)) continue;
    // Only args go to the browser; address is used by the fallback alone.
    ProcessSpec spec{.program = path, .args = args, .out = Stream::Null, .err = Stream::Null};
    // The child is released at once and a start failure is ignored. The search ends at the first
    // existing file either way.
    if (auto child = start(spec)) child->release();
    return;
  }
  ProcessSpec spec{.program = "rundll32",
                   .args = {"url.dll,FileProtocolHandler", address},
                   .out = Stream::Null,
                   .err = Stream::Null};
  if (auto child = start(spec)) child->release();
}

}  // namespace morvane::platform
