#include "app_host/host.h"
#include "app_host/local_files.h"
#include "app_host/midi.h"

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
  // Handlers that need the host's folders or devices get them bound here.
  auto with = [&host](void (*h)(const Host&, const Request&, Response&)) {
    return [&host, h](const Request& req, Response& res) { h(host, req, res); };
  };
  static const Midi midi;
  auto withMidi = [](void (*h)(const Midi&, const Request&, Response&)) {
    return [h](const Request& req, Response& res) { h(midi, req, res); };
  };
  router.handle("/api/exit", handleExit);
  router.handle("/api/select-folder", notAvailable);
  router.handle("/api/select-node-files", notAvailable);
  router.handle("/api/local-file", handleLocalFile);
  router.handle("/api/node", with(handleNode));
  router.handle("/api/copy-import-notes", only({"POST"}, notAvailable));
  router.handle("/api/save-edited-note", only({"POST"}, notAvailable));
  router.handle("/api/data", only({"GET", "POST"}, with(handleData)));
  router.handle("/api/export-excel", only({"POST"}, with(handleExport)));
  router.handle("/api/midi-ports", withMidi(handleMidiPorts));
  router.handle("/api/send-midi", withMidi(handleSendMidi));
  router.handle("/api/scan-note", handleScanNote);
  router.handle("/", with(handleStatic));
}

}  // namespace morvane::app_host
