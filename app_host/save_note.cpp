/*
 * Turns the front end's save request into an image file. readSaveReq parses the JSON body into a
 * SaveReq, and saveTarget picks the path from it and the notes folder. handleSaveEditedNote
 * decodes the Base64 image and writes it through a replacement file that is committed only after
 * all bytes are written. Each failure is answered as a JSON error with status 400 or 500.
 */
#include "app_host/save_note.h"

#include "app_host/host.h"
#include "app_host/local_files.h"
#include "core/base64.h"
#include "core/files.h"
#include "core/json_read.h"
#include "core/paths.h"
#include "core/text.h"

namespace morvane::app_host {
namespace {

// Any result other than WrongType counts as success, so only a value of the wrong type rejects the
// whole request.
bool take(const json::Doc& object, std::string_view name, std::string& out) {
  return json::read(object, name, out) != json::Fit::WrongType;
}

}  // namespace

std::optional<SaveReq> readSaveReq(std::string_view body) {
  auto doc = json::parseFirst(body);
  if (!doc) return std::nullopt;
  SaveReq req;
  // A JSON null body yields a SaveReq with every field empty rather than an error.
  if (doc->is_null()) return req;
  if (!doc->is_object()) return std::nullopt;
  const json::Doc& d = *doc;
  if (!take(d, "path", req.Path) || !take(d, "name", req.Name) || !take(d, "mime", req.Mime) ||
      !take(d, "imageData", req.ImageData) || !take(d, "usedNotesFolder010edit6", req.UsedNotesFolder010edit6) ||
      !take(d, "usedNotesFolder", req.UsedNotesFolder) || !take(d, "myNotesFolder", req.MyNotesFolder) ||
      !take(d, "targetFolder", req.TargetFolder))
    return std::nullopt;
  return req;
}

std::string usedFolderFromSave(const Host& host, const SaveReq& req) {
  return notesFolderFrom(host, {req.UsedNotesFolder010edit6, req.UsedNotesFolder, req.MyNotesFolder, req.TargetFolder});
}

std::string saveTarget(const Host& host, const SaveReq& req) {
  std::string name = req.Name.empty() ? "node.png" : req.Name;
  // Example: "Song.PDF" has extension ".PDF", which lowercases to ".pdf", so the name becomes
  // "Song.png".
  if (const std::string ext = paths::extension(name); text::toLowerAscii(ext) == ".pdf")
    name.replace(name.size() - ext.size(), ext.size(), ".png");
  // The edited path is reused only when it is set and is not a PDF; a PDF page gets a new image
  // file in the notes folder instead of being overwritten.
  std::string target = !req.Path.empty() && !text::toLowerAscii(req.Path).ends_with(".pdf")
                           ? req.Path
                           : paths::join(usedFolderFromSave(host, req), name);
  if (paths::extension(target).empty()) target += ".png";
  return target;
}

void handleSaveEditedNote(const Host& host, const http::Request& req, http::Response& res) {
  if (req.method != "POST") return sendErr(res, 405, "method not allowed");
  auto request = readSaveReq(req.body);
  if (!request) return sendErr(res, 400, "Ugyldig JSON");
  std::string_view data = request->ImageData;
  // A data URL such as "data:image/png;base64,AAAA" keeps only what follows its first comma; bare
  // Base64 has no comma and passes whole.
  if (auto comma = data.find(','); comma != std::string_view::npos) data.remove_prefix(comma + 1);
  auto bytes = base64::decode(data);
  if (!bytes) return sendErr(res, 400, "Mangler billeddata");

  const std::string target = saveTarget(host, *request);
  // The target's folder is created first, so that a new file can be written into a folder that
  // does not exist yet.
  if (auto made = files::makeDirs(paths::folderOf(target)); !made) return sendErr(res, 500, made.error().message);
  auto out = files::Replacement::begin(target, 0644);
  if (!out) return sendErr(res, 500, out.error().message);
  if (auto s = out->file().writeAll(*bytes); !s) return sendErr(res, 500, s.error().message);
  if (auto s = out->commit(); !s) return sendErr(res, 500, s.error().message);
  sendJSON(res, json::Map{{"file", toJson(fileInfo(target))}, {"ok", true}});
}

}  // namespace morvane::app_host
