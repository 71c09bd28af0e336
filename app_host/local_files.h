// Local files and note pages: the description of a file exchanged with the
// front end, media types, sending a file, and finding a song's pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "core/json.h"

namespace morvane::app_host {

struct Host;

// One local file as the front end sees it.
struct FileInfo {
  std::string Path;
  std::string Name;
  std::string Type;
  std::string URL;  // the front end's own reference; never filled here
};

// Path unchanged, its last element, its media type, no URL.
FileInfo fileInfo(const std::string& path);
// "path", "name", "type", then "url" when it isn't empty.
json::Record toJson(const FileInfo& f);

// The media type by the path's extension (from the last dot after the last
// slash or backslash, lower-cased): the fixed image and PDF types, else the
// system's, else "application/octet-stream".
std::string mimeType(std::string_view path);

// Sends one file: its type by mimeType, Last-Modified, ranges, conditional
// requests, HEAD; 404 "404 page not found" when it can't be opened or is a
// folder.
void serveFilePath(const http::Request& req, http::Response& res, const std::string& path);

// The file of a song's page: the image name as it is when it has an
// extension, else numbered names (Song-01.jpg, Song_01.jpg, Song 01.jpg, for
// each page extension) before plain ones (Song.jpg, ...), searched in base,
// then "My notes", "MY NOTES" and "Ny notes" under the base folder. An
// absolute image name that exists is taken as it is. Empty when nothing is
// found.
std::string resolveNodeFile(const Host& host, const std::string& base, std::string_view image, int page);

// The paths with the numbered pages that follow a first page (Song-1.jpg,
// Song-01.jpg) in its folder: Song-2.jpg, Song-3.jpg, ... up to 40, until
// one is missing. Repeats are kept.
std::vector<std::string> expandSeries(const std::vector<std::string>& paths);

// The notes folder a request names: the first of the choices that is not
// blank (trimmed), or "My notes"; a relative one lies in the base folder.
std::string notesFolderFrom(const Host& host, const std::vector<std::string>& choices);

void handleLocalFile(const http::Request& req, http::Response& res);
void handleNode(const Host& host, const http::Request& req, http::Response& res);

}  // namespace morvane::app_host
