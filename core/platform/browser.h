// Opening a web address in a browser window of its own.
#pragma once

#include <string>
#include <vector>

namespace morvane::platform {

// Starts the first browser this platform offers with args and does not wait
// for it; a browser that fails to start is not followed by another. When
// none is there, the address goes to the desktop's default browser, and when
// that is missing too, one line with the address goes to standard error.
//
// Windows: msedge.exe under ProgramFiles(x86), ProgramFiles, LocalAppData,
// then chrome.exe under ProgramFiles, ProgramFiles(x86), LocalAppData (each
// "Microsoft\Edge\Application" or "Google\Chrome\Application"); the default
// browser through rundll32 url.dll,FileProtocolHandler.
// Linux: microsoft-edge, google-chrome, chromium on PATH; xdg-open.
void startBrowser(const std::vector<std::string>& args, const std::string& address);

}  // namespace morvane::platform
