/*
 * Finds and serves the local files the front end asks for. fileInfo and mimeType describe a file,
 * and serveFilePath streams it with its media type. resolveNodeFile turns an image name and page
 * number into the first existing file among the candidate names and folders. expandSeries adds the
 * following numbered files to a first page, and notesFolderFrom picks the notes folder.
 * handleLocalFile serves a path given in the query, and handleNode serves one resolved by image
 * name.
 */
#include "app_host/local_files.h"

#include <re2/re2.h>

#include <array>
#include <charconv>
#include <cstdio>

#include "app_host/host.h"
#include "core/http_static.h"
#include "core/paths.h"
#include "core/platform/fs.h"
#include "core/platform/mime.h"
#include "core/text.h"

namespace morvane::app_host {
namespace {

// The order sets precedence: when several endings exist for one name, the first in this list is
// served.
constexpr std::array<const char*, 9> pageExtensions = {".jpg", ".jpeg", ".png", ".bmp", ".gif",
                                                       ".tif", ".tiff", ".pdf", ".svg"};

bool exists(const std::string& path) { return platform::fileStatus(path).has_value(); }

}  // namespace

// The URL is left empty, so toJson writes no url key for the description.
FileInfo fileInfo(const std::string& path) { return FileInfo{path, paths::lastElement(path), mimeType(path), {}}; }

json::Record toJson(const FileInfo& f) {
  json::Record r{{"path", f.Path}, {"name", f.Name}, {"type", f.Type}};
  if (!f.URL.empty()) r.push_back({"url", f.URL});
  return r;
}

std::string mimeType(std::string_view path) {
  const std::string ext = text::toLowerAscii(paths::extension(path));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> fixed{{
      {".bmp", "image/bmp"},
      {".gif", "image/gif"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".tif", "image/tiff"},
      {".tiff", "image/tiff"},
      {".pdf", "application/pdf"},
      {"", "application/octet-stream"},
  }};
  // The extension is compared lower-cased, so ".JPG" gives image/jpeg. A file with no extension
  // matches the "" entry.
  for (const auto& [e, type] : fixed)
    if (e == ext) return std::string(type);
  // Extensions not in the table are looked up with the system, with application/octet-stream as
  // the fallback.
  std::string system = platform::systemMediaType(ext);
  return system.empty() ? "application/octet-stream" : system;
}

void serveFilePath(const http::Request& req, http::Response& res, const std::string& path) {
  auto file = platform::File::openRead(path);
  if (!file) return http::plainError(res, 404, "404 page not found");
  auto st = file->status();
  // A path that opens but is a folder is answered like a missing file.
  if (!st || st->isDir) return http::plainError(res, 404, "404 page not found");
  res.headers.set("Content-Type", mimeType(path));
  http::serveContent(req, res, paths::lastElement(path), st->modTime,
                     std::make_shared<const platform::File>(std::move(*file)), st->size);
}

std::string resolveNodeFile(const Host& host, const std::string& base, std::string_view image, int page) {
  const std::string name(text::trimSpace(image));
  if (name.empty()) return {};

  std::vector<std::string> candidates;
  // A name with an extension is tried only as written. Otherwise, for page 3 and name "Abc", the
  // candidates are "Abc-03.jpg", "Abc_03.jpg", "Abc 03.jpg", "Abc-03.jpeg", and so on, followed by
  // "Abc.jpg" through "Abc.svg".
  if (!paths::extension(name).empty()) {
    candidates.push_back(name);
  } else {
    if (page >= 1) {
      char number[16];
      std::snprintf(number, sizeof number, "%02d", page);
      for (const char* ext : pageExtensions)
        for (const char* sep : {"-", "_", " "}) candidates.push_back(name + sep + number + ext);
    }
    for (const char* ext : pageExtensions) candidates.push_back(name + ext);
  }

  // An absolute name is checked only as written, before any folder search.
  if (paths::isAbsolute(name) && exists(name)) return name;

  // Folders are tried in this order, each against every candidate; an empty base is skipped.
  const std::string folders[] = {base, paths::join(host.baseFolder, "My notes"),
                                 paths::join(host.baseFolder, "MY NOTES"), paths::join(host.baseFolder, "Ny notes")};
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    for (const auto& c : candidates)
      if (std::string path = paths::join(folder, c); exists(path)) return path;
  }
  return {};
}

std::vector<std::string> expandSeries(const std::vector<std::string>& input) {
  // For example, "Sang-01.jpg" gives stem "Sang", separator "-", digits "01", and ".jpg". The
  // width of the digits is kept, so the next files tried are "Sang-02.jpg" up to "Sang-40.jpg",
  // stopping at the first missing one. Only numbers equal to 1 start a series.
  static const RE2 pattern(R"((?i)^(.*?)([-_\s])(\d{1,2})(\.[^.]+)$)");
  std::vector<std::string> out;
  for (const auto& path : input) {
    out.push_back(path);
    std::string stem, sep, digits, ext;
    if (!RE2::FullMatch(paths::lastElement(path), pattern, &stem, &sep, &digits, &ext)) continue;
    if (std::stoi(digits) != 1) continue;
    const std::string folder = paths::folderOf(path);
    for (int i = 2; i <= 40; ++i) {
      char number[16];
      std::snprintf(number, sizeof number, "%0*d", static_cast<int>(digits.size()), i);
      std::string next = paths::join(folder, stem + sep + number + ext);
      if (!exists(next)) break;
      out.push_back(std::move(next));
    }
  }
  return out;
}

std::string notesFolderFrom(const Host& host, const std::vector<std::string>& choices) {
  std::string folder = firstNonEmpty(choices);
  // The choices are trimmed by firstNonEmpty. A relative result is joined to baseFolder, so "
  // Sange " becomes baseFolder/Sange.
  if (folder.empty()) folder = "My notes";
  return paths::isAbsolute(folder) ? folder : paths::join(host.baseFolder, folder);
}

void handleLocalFile(const http::Request& req, http::Response& res) {
  std::string path = req.query("path").value_or("");
  if (path.empty()) return http::plainError(res, 404, "404 page not found");
  serveFilePath(req, res, path);
}

void handleNode(const Host& host, const http::Request& req, http::Response& res) {
  int page = 0;
  const std::string pageQuery = req.query("page").value_or("");
  std::string_view pageText = pageQuery;
  // A decimal integer with an optional sign; anything else is page 1.
  if (pageText.starts_with("+")) pageText.remove_prefix(1);
  auto r = std::from_chars(pageText.data(), pageText.data() + pageText.size(), page);
  // "+3" gives 3. An empty query, "abc", "3x", "0", "-2" or a number out of int's range all give
  // page 1.
  if (r.ec != std::errc{} || r.ptr != pageText.data() + pageText.size() || page < 1) page = 1;
  std::string path = resolveNodeFile(host, req.query("base").value_or(""), req.query("image").value_or(""), page);
  if (path.empty()) return http::plainError(res, 404, "404 page not found");
  serveFilePath(req, res, path);
}

}  // namespace morvane::app_host
