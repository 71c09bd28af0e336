// Serving files the way HTTP/1.1 file servers do: content type, Last-Modified,
// conditional requests, byte ranges, HEAD, and folders.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.h"
#include "core/platform/fs.h"

namespace morvane::http {

// Sends the file or folder at path in reply to req:
// - a request path with a ".." element (split at '/' or '\\') gets 400
//   "invalid URL path";
// - a request path ending in "/index.html" is redirected (301) to "./";
// - a folder: a request path without a trailing '/' is redirected to its
//   last element plus '/'; otherwise the folder's index.html, else a listing;
// - a file: as serveContent;
// - a path that can't be opened: 404 "404 page not found" (403 when access
//   is denied).
void serveFile(const Request& req, Response& res, const std::string& path);

// Sends an open file of the given size. Content-Type stays when the caller
// set it; else it comes from the extension of name, else from sniffing.
// Last-Modified from modTime (left out when there is none); If-Match,
// If-Unmodified-Since, If-None-Match, If-Modified-Since and If-Range against
// the ETag header the caller may have set and modTime; Range with one part
// (206 and Content-Range), several parts (multipart/byteranges) or none that
// fits (416). The body is set for HEAD too: the server sends only the
// headers of a reply to HEAD.
void serveContent(const Request& req, Response& res, std::string_view name,
                  std::optional<std::chrono::system_clock::time_point> modTime,
                  std::shared_ptr<const platform::File> file, std::uint64_t size);

// True when a path element, split at '/' or '\\', is "..".
bool containsDotDot(std::string_view path);

}  // namespace morvane::http
