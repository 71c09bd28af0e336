// Saving a page the user edited in the front end.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/http.h"

namespace morvane::app_host {

struct Host;

struct SaveReq {
  std::string Path;       // the page file that was edited; may be empty
  std::string Name;       // name for a new file; may be empty
  std::string Mime;       // accepted, not used
  std::string ImageData;  // a Base64 data URL, or bare Base64
  std::string UsedNotesFolder010edit6;
  std::string UsedNotesFolder;
  std::string MyNotesFolder;
  std::string TargetFolder;
};

// The request body as a SaveReq (keys matched without regard to letter
// case); nullopt when it is not JSON or a value has the wrong type.
std::optional<SaveReq> readSaveReq(std::string_view body);

std::string usedFolderFromSave(const Host& host, const SaveReq& req);

// Where the page goes: over the edited file when that was not a PDF, else a
// new file in the notes folder (Song.pdf -> Song.png, no name -> node.png);
// ".png" is added to a name without an extension.
std::string saveTarget(const Host& host, const SaveReq& req);

// "/api/save-edited-note". The page is written to a temporary file next to
// the target and renamed over it, so that a failed save leaves the old page
// whole.
void handleSaveEditedNote(const Host& host, const http::Request& req, http::Response& res);

}  // namespace morvane::app_host
