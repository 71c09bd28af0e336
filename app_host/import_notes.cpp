/*
 * Copies sheet music into one notes folder and rewrites the songs to point at the copies.
 * readCopyReq builds a CopyReq from the body. handleCopyImportNotes first copies or converts the
 * listed files and records each source in an ImportRun index under its lower-cased path. It then
 * walks the songs: each page reference is replaced through the index or copied on its own. A song
 * left with no pages is searched for by its image name. The counters and error texts gathered in
 * the run make up the reply, together with the rewritten songs.
 */
#include "app_host/import_notes.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <variant>

#include "app_host/host.h"
#include "app_host/pdf_convert.h"
#include "core/files.h"
#include "core/json_read.h"
#include "core/paths.h"
#include "core/platform/fs.h"
#include "core/text.h"

namespace morvane::app_host {
namespace {

// Reads a member into a field; false when it is there with another type.
template <class T>
bool take(const json::Doc& object, std::string_view name, T& out) {
  // A missing member counts as success and leaves the field at its default; only a member of the
  // wrong type fails.
  return json::read(object, name, out) != json::Fit::WrongType;
}

// Reads each element of a list member; a missing or null list is empty.
template <class T, class ReadOne>
bool takeList(const json::Doc& object, std::string_view name, std::vector<T>& out, ReadOne readOne) {
  // A null element adds a default-constructed item, so positions in the list are kept. An element
  // that is neither null nor an object fails the whole list.
  const json::Doc* list = json::member(object, name);
  if (!list || list->is_null()) return true;
  if (!list->is_array()) return false;
  for (const auto& e : *list) {
    T item;
    if (!e.is_null()) {
      if (!e.is_object() || !readOne(e, item)) return false;
    }
    out.push_back(std::move(item));
  }
  return true;
}

bool readFileInfo(const json::Doc& d, FileInfo& f) {
  return take(d, "path", f.Path) && take(d, "name", f.Name) && take(d, "type", f.Type) && take(d, "url", f.URL);
}

bool readSong(const json::Doc& d, SongCopy& s) {
  // The id is copied as whatever JSON value it holds, including null, and is never type-checked.
  if (const json::Doc* id = json::member(d, "id")) s.ID = json::toValue(*id);
  if (!take(d, "index", s.Index) || !take(d, "title", s.Title) || !take(d, "imageName", s.ImageName) ||
      !take(d, "showPages", s.ShowPages))
    return false;
  const json::Doc* pages = json::member(d, "pages");
  // Page values are taken as they are, of any type. bringSong later decides which of them refer to
  // files.
  if (!pages || pages->is_null()) return true;
  if (!pages->is_array()) return false;
  for (const auto& p : *pages) s.Pages.push_back(json::toValue(p));
  return true;
}

// One page record. A function of its own because GCC 12, inlining the move
// of the record into the list, warns of an uninitialised map that isn't.
void appendPage(json::Array& pages, const FileInfo& f) { pages.emplace_back(toJson(f)); }

// SongCopy::ID stays null when the request had no id, and toJson leaves it out then.
bool isNull(const json::Value& v) { return std::holds_alternative<std::nullptr_t>(v.storage()); }

// The query of a URL reference, when the reference reads as a URL.
std::optional<std::string_view> urlQuery(std::string_view ref) {
  for (char c : ref)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  ref = ref.substr(0, ref.find('#'));
  const std::size_t q = ref.find('?');
  // The decoded path is not used; it only has to decode for the reference to be taken as a URL.
  if (!http::percentDecode(ref.substr(0, q), false)) return std::nullopt;
  // For example, "/api/local-file?path=x#top" gives "path=x", and a reference without '?' gives an
  // empty query.
  return q == std::string_view::npos ? std::string_view() : ref.substr(q + 1);
}

// The decoded path of a file:// URL (file:///C:/Noder/a.jpg -> /C:/Noder/a.jpg).
std::optional<std::string> fileUrlPath(std::string_view ref) {
  for (char c : ref)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  ref.remove_prefix(std::string_view("file://").size());
  ref = ref.substr(0, ref.find_first_of("?#"));
  const std::size_t slash = ref.find('/');
  if (slash == std::string_view::npos) return std::string();
  return http::percentDecode(ref.substr(slash), false);
}

using CopyIndex = std::map<std::string, std::vector<FileInfo>>;

// One import: what it works with, what it has copied so far, and the counts
// and errors of the reply.
struct ImportRun {
  // host and req are references to the caller's objects, so the run must not outlive
  // handleCopyImportNotes. index lets songs reuse what copyListedFiles produced, and copied counts
  // files, with each PDF page counting once.
  const Host& host;
  const CopyReq& req;
  platform::PdfRenderer pdf;
  std::string folder;
  bool convert = false;
  CopyIndex index;  // lower-cased source path -> what stands for it now
  int copied = 0, skipped = 0, missing = 0, matched = 0;
  std::vector<std::string> errors;
};

// The pages of a PDF in the notes folder; no pages count as a failure.
Result<std::vector<FileInfo>> convertInto(ImportRun& run, const std::string& pdf) {
  // The pages are written into the run's notes folder with the run's renderer.
  auto pages = convertPDFToImages(pdf, run.folder, run.pdf);
  if (pages && pages->empty()) return fail("");  // errString gives the fallback for a blank text
  return pages;
}

// A failed conversion adds a line "name: reason" and counts as missing.
void conversionFailed(ImportRun& run, const std::string& source, const Error& err) {
  run.errors.push_back(paths::lastElement(source) + ": " + errString(err, "PDF blev ikke konverteret"));
  ++run.missing;
}

void copyListedFiles(ImportRun& run) {
  for (const auto& f : run.req.Files) {
    // A listed file without a path is taken from its URL read as a page reference. If neither
    // gives a path, the file is skipped without being counted.
    const std::string source = f.Path.empty() ? pathFromLocalRefAny(f.URL) : f.Path;
    if (source.empty()) continue;
    // The key is lower-cased so that a song referring to the same file in other letter case finds
    // it. A later listed file with the same key replaces the earlier entry.
    const std::string key = text::toLower(source);
    if (run.convert && isPdf(source, f.Type)) {
      auto pages = convertInto(run, source);
      if (!pages) {
        conversionFailed(run, source, pages.error());
        continue;
      }
      // A converted PDF stands in the index for all its pages, in order.
      run.copied += static_cast<int>(pages->size());
      run.index[key] = std::move(*pages);
      continue;
    }
    const std::string target = uniqueCopyTarget(run.folder, paths::lastElement(source));
    // A file of that name already in the folder is used as it is and counted as skipped, not
    // copied over.
    if (platform::fileStatus(target)) {
      run.index[key] = {fileInfo(target)};
      ++run.skipped;
    } else if (copyFile(source, target)) {
      run.index[key] = {fileInfo(target)};
      ++run.copied;
    } else {
      // A failed copy gets no index entry and no error text, so songs that refer to it copy on
      // their own.
      ++run.missing;
    }
  }
}

// Pages 1, 2, ... of the song's image name, up to its page count.
void pagesByImageName(ImportRun& run, const SongCopy& song, json::Array& pages) {
  // A page count of zero or less still tries page 1. Each page is looked up by resolveNodeFile,
  // and the page number is clamped to int's range.
  const std::int64_t last = std::max<std::int64_t>(1, song.ShowPages);
  for (std::int64_t j = 1; j <= last; ++j) {
    const int page = static_cast<int>(std::min<std::int64_t>(j, std::numeric_limits<int>::max()));
    const std::string found = resolveNodeFile(run.host, run.req.Base, song.ImageName, page);
    if (found.empty()) {
      // The search stops at the first page not found; only a song with no page found at all counts
      // as missing.
      if (j == 1) ++run.missing;
      return;
    }
    // A PDF found this way is converted whole, all its pages are added, and the search stops
    // there.
    if (run.convert && isPdf(found, "")) {
      auto converted = convertInto(run, found);
      if (!converted) return conversionFailed(run, found, converted.error());
      for (const auto& f : *converted) appendPage(pages, f);
      run.copied += static_cast<int>(converted->size());
      ++run.matched;
      return;
    }
    const std::string target = paths::join(run.folder, paths::lastElement(found));
    if (platform::fileStatus(target)) {
      ++run.skipped;
    } else if (copyFile(found, target)) {
      ++run.copied;
    } else {
      ++run.missing;
      // A failed copy adds no page and moves on to the next page number.
      continue;
    }
    appendPage(pages, fileInfo(target));
    // matched goes up once for each page added this way.
    ++run.matched;
  }
}

void bringSong(ImportRun& run, SongCopy& song) {
  json::Array pages;
  bool touched = false;
  for (const auto& value : song.Pages) {
    const std::string path = pathFromLocalRefAny(value);
    // Values that are not local file references, such as remote URLs or objects, are kept
    // unchanged.
    if (path.empty()) {
      pages.push_back(value);
      continue;
    }
    touched = true;
    // A listed file found in the index expands to everything stored for it, such as all the pages
    // of a converted PDF.
    if (auto it = run.index.find(text::toLower(path)); it != run.index.end()) {
      for (const auto& f : it->second) appendPage(pages, f);
    } else if (run.convert && isPdf(path, "")) {
      // A PDF that wasn't among the listed files is dropped; the song is
      // then found by its image name when nothing else is left.
    } else if (const std::string target = uniqueCopyTarget(run.folder, paths::lastElement(path));
               platform::fileStatus(target)) {
      // These copies are not added to the index, so two songs sharing an unlisted file each count
      // it.
      ++run.skipped;
      appendPage(pages, fileInfo(target));
    } else if (copyFile(path, target)) {
      ++run.copied;
      appendPage(pages, fileInfo(target));
    } else {
      ++run.missing;
    }
  }
  // The image name is used only when no page survived.
  if (pages.empty() && !song.ImageName.empty()) pagesByImageName(run, song, pages);
  // The song is rewritten only if a page was a local reference, a page survived, or conversion was
  // asked for. For example, a song whose one page is a listed PDF converted to three pages ends
  // with three page records and ShowPages 3.
  if (touched || !pages.empty() || run.convert) {
    song.ShowPages = static_cast<std::int64_t>(pages.size());
    song.Pages = std::move(pages);
  }
}

}  // namespace

std::optional<CopyReq> readCopyReq(std::string_view body) {
  auto doc = json::parseFirst(body);
  if (!doc) return std::nullopt;
  CopyReq req;
  // A body of plain null gives a request with every field at its default.
  if (doc->is_null()) return req;
  if (!doc->is_object()) return std::nullopt;
  const json::Doc& d = *doc;
  if (!take(d, "base", req.Base) || !take(d, "usedNotesFolder010edit6", req.UsedNotesFolder010edit6) ||
      !take(d, "usedNotesFolder", req.UsedNotesFolder) || !take(d, "myNotesFolder", req.MyNotesFolder) ||
      !take(d, "targetFolder", req.TargetFolder) || !take(d, "convertPdfToJpg", req.ConvertPdfToJpg) ||
      !take(d, "pdfToJpg", req.PdfToJpg) || !take(d, "splitPdfPages", req.SplitPdfPages) ||
      !takeList(d, "files", req.Files, readFileInfo))
    return std::nullopt;
  // Songs is engaged only for a present, non-null list, even an empty one. Otherwise the reply's
  // songs is null.
  if (const json::Doc* songs = json::member(d, "songs"); songs && !songs->is_null()) {
    req.Songs.emplace();
    if (!takeList(d, "songs", *req.Songs, readSong)) return std::nullopt;
  }
  return req;
}

json::Record toJson(const SongCopy& song) {
  json::Record r;
  // Zero, empty and null values are left out of the record.
  if (song.Index != 0) r.push_back({"index", song.Index});
  if (!isNull(song.ID)) r.push_back({"id", song.ID});
  if (!song.Title.empty()) r.push_back({"title", song.Title});
  if (!song.ImageName.empty()) r.push_back({"imageName", song.ImageName});
  if (song.ShowPages != 0) r.push_back({"showPages", song.ShowPages});
  if (!song.Pages.empty()) r.push_back({"pages", song.Pages});
  return r;
}

std::string usedFolderFromReq(const Host& host, const CopyReq& req) {
  // The first non-blank of the four folders wins, in this order. With none, the folder is "My
  // notes" under baseFolder.
  return notesFolderFrom(host, {req.UsedNotesFolder010edit6, req.UsedNotesFolder, req.MyNotesFolder, req.TargetFolder});
}

std::string pathFromLocalRefAny(const json::Value& value) {
  const auto* s = std::get_if<std::string>(&value.storage());
  if (!s || s->empty()) return {};
  const std::string_view text = *s;
  constexpr std::string_view scheme = "localfile:";
  if (text.starts_with(scheme)) {
    // Anything after the first '|' is dropped before the reference is examined.
    std::string_view ref = text.substr(0, text.find('|'));
    ref.remove_prefix(scheme.size());
    if (ref.find("/api/local-file?") != std::string_view::npos)
      if (auto query = urlQuery(ref))
        for (const auto& [key, v] : http::parseQuery(*query))
          if (key == "path") {
            if (!v.empty()) return v;
            break;
          }
    if (ref.starts_with("file://"))
      if (auto path = fileUrlPath(ref)) return *path;
  }
  // Text that is not a usable localfile: reference is returned only if the whole text is an
  // absolute path.
  if (paths::isAbsolute(text)) return std::string(text);
  return {};
}

bool isPdf(std::string_view path, std::string_view mediaType) {
  // The media type wins on its own: "application/pdf" makes "x.bin" a PDF. Both tests ignore ASCII
  // letter case.
  return text::toLowerAscii(mediaType).find("pdf") != std::string::npos || text::toLowerAscii(path).ends_with(".pdf");
}

std::string uniqueCopyTarget(const std::string& folder, const std::string& name) { return paths::join(folder, name); }

Status copyFile(const std::string& from, const std::string& to) {
  // The source is opened first, so a missing source fails before any folder is made.
  auto in = platform::File::openRead(from);
  if (!in) return std::unexpected(in.error());
  (void)files::makeDirs(paths::folderOf(to));
  // A failure from creating the folder above shows up here, when the replacement file can't be
  // begun.
  auto out = files::Replacement::begin(to, 0666);
  if (!out) return std::unexpected(out.error());
  std::array<char, 1 << 16> buf;
  for (;;) {
    auto n = in->read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (auto s = out->file().writeAll(std::string_view(buf.data(), *n)); !s) return s;
  }
  // The copied data appears under the target's name only through this commit; every earlier return
  // skips it.
  return out->commit();
}

void handleCopyImportNotes(const Host& host, platform::PdfRenderer pdf, const http::Request& req, http::Response& res) {
  if (req.method != "POST") return sendErr(res, 405, "method not allowed");
  auto request = readCopyReq(req.body);
  if (!request) return sendErr(res, 400, "Ugyldig JSON");
  (void)files::makeDirs(usedFolderFromReq(host, *request));

  // Asking for conversion by any of the three flags converts PDFs.
  ImportRun run{.host = host,
                .req = *request,
                .pdf = pdf,
                .folder = usedFolderFromReq(host, *request),
                .convert = request->ConvertPdfToJpg || request->PdfToJpg || request->SplitPdfPages};
  // Listed files must be copied before the songs, because bringSong and its reuse of copies depend
  // on the index filled here.
  copyListedFiles(run);
  json::Value songs = nullptr;
  if (request->Songs) {
    json::Array list;
    for (auto& song : *request->Songs) {
      bringSong(run, song);
      list.push_back(toJson(song));
    }
    songs = std::move(list);
  }
  // errors and conversionErrors carry the same list. A file that could not be copied only raises
  // missingSongs, so ok can still be true.
  sendJSON(res, json::Map{
                    {"conversionErrors", json::strings(run.errors)},
                    {"copiedFiles", run.copied},
                    {"errors", json::strings(run.errors)},
                    {"matchedSongs", run.matched},
                    {"missingSongs", run.missing},
                    {"ok", run.errors.empty()},
                    {"skippedFiles", run.skipped},
                    {"songs", std::move(songs)},
                });
}

}  // namespace morvane::app_host
