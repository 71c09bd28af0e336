// Bringing sheet music into the notes folder: listed files are copied (PDFs
// made into page images when asked), and songs are pointed at the copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_host/local_files.h"
#include "core/error.h"
#include "core/http.h"
#include "core/json.h"
#include "core/platform/desktop.h"

namespace morvane::app_host {

struct Host;

// One song as the front end sends it and gets it back.
struct SongCopy {
  std::int64_t Index = 0;
  json::Value ID;  // any JSON value, passed through; null when absent
  std::string Title;
  std::string ImageName;
  std::int64_t ShowPages = 0;
  json::Array Pages;  // usually texts that refer to files
};

struct CopyReq {
  std::string Base;
  std::string UsedNotesFolder010edit6;
  std::string UsedNotesFolder;
  std::string MyNotesFolder;
  std::string TargetFolder;
  bool ConvertPdfToJpg = false;
  bool PdfToJpg = false;
  bool SplitPdfPages = false;
  std::vector<FileInfo> Files;
  std::optional<std::vector<SongCopy>> Songs;  // nullopt when the request had none
};

// The request body as a CopyReq: keys matched without regard to letter case,
// other keys ignored; nullopt when it is not JSON or a value has the wrong
// type.
std::optional<CopyReq> readCopyReq(std::string_view body);

// The song with each key left out when its value is empty, zero or null.
json::Record toJson(const SongCopy& song);

std::string usedFolderFromReq(const Host& host, const CopyReq& req);

// The local file a page value refers to: a "localfile:" reference
// (localfile:/api/local-file?path=...|name, localfile:file:///C:/...|name) or
// an absolute path; empty for anything else.
std::string pathFromLocalRefAny(const json::Value& value);

// By media type (containing "pdf") or by the ".pdf" ending, in any case.
bool isPdf(std::string_view path, std::string_view mediaType);

// Where a file of that name is copied to. A file already there is used as it
// is: never overwritten, never given another name.
std::string uniqueCopyTarget(const std::string& folder, const std::string& name);

// Copies through a temporary file next to the target that is renamed into
// place only when the whole copy succeeded, so that a failed copy never
// leaves a partial file under the target's name.
Status copyFile(const std::string& from, const std::string& to);

// "/api/copy-import-notes".
void handleCopyImportNotes(const Host& host, platform::PdfRenderer pdf, const http::Request& req, http::Response& res);

}  // namespace morvane::app_host
