#include "app_host/host.h"

namespace morvane::app_host {
namespace {

using http::Request;
using http::Response;

// An endpoint whose issue has not landed yet.
void notAvailable(const Request&, Response& res) { http::plainError(res, 404, "404 page not found"); }

// A route for the listed methods only; others get the JSON 405.
http::Handler only(std::initializer_list<std::string_view> methods, http::Handler handler) {
  return [allowed = std::vector<std::string>(methods.begin(), methods.end()), handler = std::move(handler)](
             const Request& req, Response& res) {
    for (const auto& m : allowed)
      if (req.method == m) return handler(req, res);
    sendErr(res, 405, "method not allowed");
  };
}

}  // namespace

void buildRoutes(http::Router& router, const Host& host) {
  router.handle("/api/exit", handleExit);
  router.handle("/api/select-folder", notAvailable);
  router.handle("/api/select-node-files", notAvailable);
  router.handle("/api/local-file", notAvailable);
  router.handle("/api/node", notAvailable);
  router.handle("/api/copy-import-notes", only({"POST"}, notAvailable));
  router.handle("/api/save-edited-note", only({"POST"}, notAvailable));
  router.handle("/api/data", only({"GET", "POST"}, notAvailable));
  router.handle("/api/export-excel", only({"POST"}, notAvailable));
  router.handle("/api/midi-ports", notAvailable);
  router.handle("/api/send-midi", notAvailable);
  router.handle("/api/scan-note", handleScanNote);
  router.handle("/", [&host](const Request& req, Response& res) { handleStatic(host, req, res); });
}

}  // namespace morvane::app_host
