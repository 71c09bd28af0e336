// Start-up: find the folders, listen on a free loopback port, serve, and
// open the front end in an application window.
#include <chrono>
#include <cstdio>
#include <thread>

#include "app_host/host.h"
#include "core/http_server.h"
#include "core/paths.h"
#include "core/platform/browser.h"
#include "core/platform/fs.h"
#include "core/timefmt.h"

namespace morvane::app_host {

Host locateFolders(const std::string& programFolder, const std::optional<std::string>& workingFolder) {
  Host host{programFolder, paths::join(programFolder, "app")};
  if (platform::fileStatus(paths::join(host.appFolder, "index.html"))) return host;
  if (workingFolder && platform::fileStatus(paths::join({*workingFolder, "app", "index.html"})))
    return Host{*workingFolder, paths::join(*workingFolder, "app")};
  return host;
}

void openAppWindow(const std::string& address) {
  platform::startBrowser({"--app=" + address, "--window-size=1920,1080"}, address);
}

int run(std::string_view listenAddress) {
  // Requests run on threads of their own, as many at once as come in; the
  // machine's processors are all available to them.
  auto exe = paths::programFolder();
  auto cwd = platform::currentDirectory();
  const Host host = locateFolders(exe.value_or("."), cwd ? std::optional(*cwd) : std::nullopt);

  http::Router router;
  buildRoutes(router, host);

  auto server = http::Server::listen(listenAddress, router.handler());
  if (!server) {
    std::fprintf(stderr, "%s %s\n", timefmt::logPrefix(std::chrono::system_clock::now()).c_str(),
                 server.error().message.c_str());
    return 1;
  }
  const std::string address = "http://" + (*server)->address() + "/index.html";

  std::thread serving([&] { (void)(*server)->serve(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  openAppWindow(address);
  // Serves until the process is ended, by /api/exit or from outside.
  serving.join();
  return 0;
}

}  // namespace morvane::app_host
