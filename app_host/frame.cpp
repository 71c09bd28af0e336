// The frame's own endpoints and the static route.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app_host/host.h"
#include "core/http_static.h"
#include "core/paths.h"
#include "core/platform/fs.h"

namespace morvane::app_host {

void handleExit(const http::Request&, http::Response& res) {
  sendJSON(res, json::Map{{"ok", true}});
  // The reply goes out as soon as this returns; the process ends shortly
  // after, cutting off whatever else is still running.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::_Exit(0);
  }).detach();
}

void handleScanNote(const http::Request&, http::Response& res) {
  sendJSON(res, json::Map{{"error", "Scanner-funktionen er ikke aktiv endnu."}, {"ok", false}});
}

void handleStatic(const Host& host, const http::Request& req, http::Response& res) {
  std::string_view urlPath = req.path == "/" ? std::string_view("/index.html") : std::string_view(req.path);
  urlPath.remove_prefix(urlPath.starts_with("/") ? 1 : 0);
  std::string cleaned = paths::clean(urlPath, paths::Separators::Both);
  std::string full = paths::join(host.appFolder, cleaned);
  // A textual prefix test, as intended: the responder refuses any request
  // path with a ".." element, so nothing outside the app folder gets through.
  if (!full.starts_with(host.appFolder) || !platform::fileStatus(full)) {
    http::plainError(res, 404, "404 page not found");
    return;
  }
  http::serveFile(req, res, full);
}

}  // namespace morvane::app_host
