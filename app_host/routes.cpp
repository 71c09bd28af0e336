#include "app_host/dialogs.h"
#include "app_host/host.h"
#include "app_host/import_notes.h"
#include "app_host/local_files.h"
#include "app_host/midi.h"
#include "app_host/save_note.h"
#include "core/platform/desktop.h"

namespace morvane::app_host {
namespace {

using http::Request;
using http::Response;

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
  // The dialog tool is looked up at each request: zenity or kdialog may be
  // installed while the host runs.
  router.handle("/api/select-folder",
                [](const Request& req, Response& res) { handleSelectFolder(platform::dialogTool(), req, res); });
  router.handle("/api/select-node-files", [&host](const Request& req, Response& res) {
    handleSelectNodeFiles(host, platform::dialogTool(), platform::pdfRenderer(), req, res);
  });
  router.handle("/api/local-file", handleLocalFile);
  router.handle("/api/node", with(handleNode));
  router.handle("/api/copy-import-notes", only({"POST"}, [&host](const Request& req, Response& res) {
                  handleCopyImportNotes(host, platform::pdfRenderer(), req, res);
                }));
  router.handle("/api/save-edited-note", only({"POST"}, with(handleSaveEditedNote)));
  router.handle("/api/data", only({"GET", "POST"}, with(handleData)));
  router.handle("/api/export-excel", only({"POST"}, with(handleExport)));
  router.handle("/api/midi-ports", withMidi(handleMidiPorts));
  router.handle("/api/send-midi", withMidi(handleSendMidi));
  router.handle("/api/scan-note", handleScanNote);
  router.handle("/", with(handleStatic));
}

}  // namespace morvane::app_host
