/*
 * Serves files and folder listings over HTTP. serveFile turns a URL path and a file system path
 * into a reply: it rejects ".." elements, redirects "…/index.html" and folders without a trailing
 * slash, and serves a folder's index.html or else a listing. serveContent then answers the
 * conditional headers, chooses a Content-Type and turns any Range header into one slice, a
 * multipart/byteranges body or the whole file. Bodies hold file slices, so the file is read only
 * when the reply is written.
 */
#include "core/http_static.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "core/http_content.h"
#include "core/http_router.h"
#include "core/paths.h"
#include "core/platform/random.h"
#include "core/text.h"
#include "core/timefmt.h"

namespace morvane::http {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

// None means the header is absent or unusable, so the next check in the precedence order decides.
enum class Cond { None, True, False };

// Times are floored to whole seconds because HTTP dates carry only seconds; 12:00:00.7 becomes
// 12:00:00 and then equals an If-Modified-Since of 12:00:00.
std::optional<TimePoint> usableModTime(std::optional<TimePoint> t) {
  // The Unix epoch is what file systems report when they know no time.
  if (!t || t->time_since_epoch().count() == 0) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(*t);
}

// One entity tag from the front of s: "\"x\"" or "W/\"x\""; the rest after it.
bool scanETag(std::string_view s, std::string_view& tag, std::string_view& rest) {
  s = text::trimSpace(s);
  std::size_t start = 0;
  if (s.starts_with("W/")) start = 2;
  // Needs at least an opening quote and one more byte; the subtraction cannot underflow, since
  // start is 2 only when s begins with "W/".
  if (s.size() - start < 2 || s[start] != '"') return false;
  for (std::size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      tag = s.substr(0, i + 1);
      rest = s.substr(i + 1);
      return true;
    }
    // Inside the quotes only 0x21, 0x23–0x7E and bytes from 0x80 up are allowed; a space, control
    // byte or DEL makes the tag malformed. The returned tag keeps its "W/" prefix.
    if (c != 0x21 && (c < 0x23 || c == 0x7F)) return false;
  }
  return false;
}

// Both tags must be identical and strong, so W/"a" never matches, and neither does a response
// without an ETag.
bool strongMatch(std::string_view a, std::string_view b) { return a == b && !a.empty() && a.front() == '"'; }

// Ignores the weak prefix on both sides: W/"a" matches "a".
bool weakMatch(std::string_view a, std::string_view b) {
  if (a.starts_with("W/")) a.remove_prefix(2);
  if (b.starts_with("W/")) b.remove_prefix(2);
  return a == b;
}

template <class Match>
Cond matchList(std::string_view header, std::string_view etag, Match match, Cond onMatch, Cond onNone) {
  // Walks a comma-separated list and skips empty elements. "*" matches even when the response has
  // no ETag, and a malformed tag ends the scan with onNone.
  if (header.empty()) return Cond::None;
  for (;;) {
    header = text::trimSpace(header);
    if (header.empty()) break;
    if (header.front() == ',') {
      header.remove_prefix(1);
      continue;
    }
    if (header.front() == '*') return onMatch;
    std::string_view tag, rest;
    if (!scanETag(header, tag, rest)) break;
    if (match(tag, etag)) return onMatch;
    header = rest;
  }
  return onNone;
}

Cond checkIfMatch(const Request& req, const Response& res) {
  // If-Match needs a strong match; a match means the precondition holds.
  return matchList(req.headers.value("If-Match"), res.headers.value("ETag"), strongMatch, Cond::True, Cond::False);
}

Cond checkIfNoneMatch(const Request& req, const Response& res) {
  // If-None-Match compares weakly, and a match makes the condition False.
  return matchList(req.headers.value("If-None-Match"), res.headers.value("ETag"), weakMatch, Cond::False, Cond::True);
}

Cond checkIfUnmodifiedSince(const Request& req, std::optional<TimePoint> mod) {
  auto h = req.headers.value("If-Unmodified-Since");
  if (h.empty() || !mod) return Cond::None;
  auto t = timefmt::parseHttpDate(h);
  if (!t) return Cond::None;
  // True when the resource is no newer than the date given.
  return *mod <= *t ? Cond::True : Cond::False;
}

Cond checkIfModifiedSince(const Request& req, std::optional<TimePoint> mod) {
  // Only GET and HEAD take part, so other methods are never answered with 304 on a date.
  if (req.method != "GET" && req.method != "HEAD") return Cond::None;
  auto h = req.headers.value("If-Modified-Since");
  if (h.empty() || !mod) return Cond::None;
  auto t = timefmt::parseHttpDate(h);
  if (!t) return Cond::None;
  return *mod <= *t ? Cond::False : Cond::True;
}

Cond checkIfRange(const Request& req, const Response& res, std::optional<TimePoint> mod) {
  if (req.method != "GET" && req.method != "HEAD") return Cond::None;
  auto h = req.headers.value("If-Range");
  if (h.empty()) return Cond::None;
  std::string_view tag, rest;
  // An entity tag must match strongly. A date must equal the modification time exactly, and an
  // unknown time fails, so the Range header is dropped.
  if (scanETag(h, tag, rest)) return strongMatch(tag, res.headers.value("ETag")) ? Cond::True : Cond::False;
  if (!mod) return Cond::False;
  auto t = timefmt::parseHttpDate(h);
  return t && *t == *mod ? Cond::True : Cond::False;
}

// Drops the headers that describe a body. Last-Modified stays only when there is no ETag to
// validate with.
void writeNotModified(Response& res) {
  res.status = 304;
  res.headers.remove("Content-Type");
  res.headers.remove("Content-Length");
  res.headers.remove("Content-Encoding");
  if (res.headers.has("ETag")) res.headers.remove("Last-Modified");
  res.body.clear();
}

// Answers the conditional headers; returns true when the reply is complete,
// and otherwise the Range header that still applies.
bool checkPreconditions(const Request& req, Response& res, std::optional<TimePoint> mod, std::string& range) {
  // If-Unmodified-Since counts only without If-Match, and If-Modified-Since only without
  // If-None-Match. A matching If-None-Match gives 304 for GET or HEAD and 412 for any other
  // method.
  Cond c = checkIfMatch(req, res);
  if (c == Cond::None) c = checkIfUnmodifiedSince(req, mod);
  if (c == Cond::False) {
    res.status = 412;
    return true;
  }
  switch (checkIfNoneMatch(req, res)) {
    case Cond::False:
      if (req.method == "GET" || req.method == "HEAD")
        writeNotModified(res);
      else
        res.status = 412;
      return true;
    case Cond::None:
      if (checkIfModifiedSince(req, mod) == Cond::False) {
        writeNotModified(res);
        return true;
      }
      break;
    case Cond::True:
      break;
  }
  range = std::string(req.headers.value("Range"));
  // A failed If-Range clears the range, so the whole file is sent with 200.
  if (!range.empty() && checkIfRange(req, res, mod) == Cond::False) range.clear();
  return false;
}

struct ByteRange {
  std::uint64_t start = 0, length = 0;
  // The end is inclusive: start 0, length 500, size 1000 gives "bytes 0-499/1000". Length must be
  // at least 1.
  std::string contentRange(std::uint64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
  }
};

// The whole string must be digits: "12a", "-1" and values beyond 64 bits all fail.
bool parseNumber(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc{} && r.ptr == s.data() + s.size();
}

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

enum class RangeError { None, Invalid, NoOverlap };

// For size 1000, "bytes=0-499, 900-" gives {0,500} and {900,100}, and "0-5000" is clamped to
// {0,1000}. An unsatisfiable spec only sets noOverlap and is dropped when another spec is
// satisfiable. Empty specs between commas are skipped.
RangeError parseRange(std::string_view s, std::uint64_t size, std::vector<ByteRange>& ranges) {
  if (s.empty()) return RangeError::None;
  constexpr std::string_view prefix = "bytes=";
  if (!s.starts_with(prefix)) return RangeError::Invalid;
  s.remove_prefix(prefix.size());
  bool noOverlap = false;
  while (true) {
    auto comma = s.find(',');
    std::string_view spec = trimOws(s.substr(0, comma));
    if (!spec.empty()) {
      auto dash = spec.find('-');
      if (dash == std::string_view::npos) return RangeError::Invalid;
      std::string_view first = trimOws(spec.substr(0, dash)), last = trimOws(spec.substr(dash + 1));
      ByteRange r;
      if (first.empty()) {
        // "-N": the last N bytes; "-0" asks for nothing and can't be met.
        std::uint64_t n = 0;
        if (!parseNumber(last, n)) return RangeError::Invalid;
        // A suffix range on an empty file is unsatisfiable too.
        if (n == 0 || size == 0) {
          noOverlap = true;
        } else {
          n = std::min(n, size);
          ranges.push_back({size - n, n});
        }
      } else {
        std::uint64_t a = 0;
        if (!parseNumber(first, a)) return RangeError::Invalid;
        // A start at or past the end cannot overlap the file.
        if (a >= size) {
          noOverlap = true;
        } else if (last.empty()) {
          ranges.push_back({a, size - a});
        } else {
          std::uint64_t b = 0;
          // A reversed range such as "500-100" makes the whole header invalid, not just
          // unsatisfiable.
          if (!parseNumber(last, b) || a > b) return RangeError::Invalid;
          b = std::min(b, size - 1);
          ranges.push_back({a, b - a + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (noOverlap && ranges.empty()) return RangeError::NoOverlap;
  return RangeError::None;
}

// Hex-encodes 30 random bytes into a 60-character multipart boundary.
std::string randomBoundary() {
  std::array<std::byte, 30> raw{};
  (void)platform::randomBytes(raw);
  static constexpr char hex[] = "0123456789abcdef";
  std::string b;
  for (std::byte x : raw) {
    b += hex[std::to_integer<unsigned>(x) >> 4];
    b += hex[std::to_integer<unsigned>(x) & 0xF];
  }
  return b;
}

void notFoundFor(Response& res, const Error& e) {
  // EACCES / ERROR_ACCESS_DENIED
  if (e.code && (*e.code == 13 || *e.code == 5))
    plainError(res, 403, "403 Forbidden");
  else
    plainError(res, 404, "404 page not found");
}

void listFolder(const Request& req, Response& res, const std::string& path, std::optional<TimePoint> mod) {
  // Of the conditional headers only If-Modified-Since applies to a listing.
  if (checkIfModifiedSince(req, mod) == Cond::False) {
    writeNotModified(res);
    return;
  }
  auto entries = platform::listDir(path);
  if (!entries) {
    plainError(res, 500, "Error reading directory");
    return;
  }
  std::ranges::sort(*entries, {}, &platform::DirEntry::name);
  if (mod) res.headers.set("Last-Modified", timefmt::httpDate(*mod));
  res.headers.set("Content-Type", "text/html; charset=utf-8");
  std::string page = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  // Each link is escaped as a URL path first and then for HTML, while the shown name is only
  // HTML-escaped.
  for (const auto& e : *entries) {
    std::string name = e.name + (e.isDir ? "/" : "");
    // "./" keeps a name with a colon from reading as a URL scheme.
    std::string href = escapePath(name);
    if (href.find(':') != std::string::npos) href = "./" + href;
    page += "<a href=\"" + htmlEscape(href) + "\">" + htmlEscape(name) + "</a>\n";
  }
  page += "</pre>\n";
  res.write(page);
}

}  // namespace

// Splits on both '/' and '\', so "a\..\b" is caught while "a..b" is not. The bound i <= size lets
// the last element, even an empty one, be checked.
bool containsDotDot(std::string_view path) {
  if (path.find("..") == std::string_view::npos) return false;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = path.size();
    if (path.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

void serveContent(const Request& req, Response& res, std::string_view name, std::optional<TimePoint> modTime,
                  std::shared_ptr<const platform::File> file, std::uint64_t size) {
  auto mod = usableModTime(modTime);
  if (mod) res.headers.set("Last-Modified", timefmt::httpDate(*mod));
  std::string range;
  if (checkPreconditions(req, res, mod, range)) return;

  // A Content-Type set by the caller wins, then the extension's type, then sniffing.
  std::string type(res.headers.value("Content-Type"));
  if (type.empty()) {
    type = std::string(typeByExtension(paths::extension(name)));
    if (type.empty()) {
      // Sniffs the first 512 bytes; a read failure ends with 500.
      std::array<char, 512> head{};
      auto n = file->readAt(head, 0);
      if (!n) {
        plainError(res, 500, "seeker can't seek");
        return;
      }
      type = sniffContentType(std::string_view(head.data(), *n));
    }
    res.headers.set("Content-Type", type);
  }

  std::vector<ByteRange> ranges;
  switch (parseRange(range, size, ranges)) {
    case RangeError::NoOverlap:
      res.headers.set("Content-Range", "bytes */" + std::to_string(size));
      plainError(res, 416, "invalid range: failed to overlap");
      return;
    case RangeError::Invalid:
      plainError(res, 416, "invalid range");
      return;
    case RangeError::None:
      break;
  }
  std::uint64_t total = 0;
  for (const auto& r : ranges) total += r.length;
  // Ranges that add up to more than the file are a waste of everyone's
  // time: send the whole file.
  if (total > size) ranges.clear();

  res.headers.set("Accept-Ranges", "bytes");
  res.body.clear();
  // One range gives a plain 206 with Content-Range, several a multipart body whose parts carry
  // their own headers, and none the whole file; an empty file gets no body parts.
  if (ranges.size() == 1) {
    res.status = 206;
    res.headers.set("Content-Range", ranges[0].contentRange(size));
    res.writeFile({file, ranges[0].start, ranges[0].length});
  } else if (ranges.size() > 1) {
    res.status = 206;
    std::string boundary = randomBoundary();
    res.headers.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      res.write((i ? "\r\n--" : "--") + boundary + "\r\nContent-Range: " + ranges[i].contentRange(size) +
                "\r\nContent-Type: " + type + "\r\n\r\n");
      res.writeFile({file, ranges[i].start, ranges[i].length});
    }
    res.write("\r\n--" + boundary + "--\r\n");
  } else if (size > 0) {
    res.writeFile({file, 0, size});
  }
  // The length counts the multipart framing as well as the file bytes.
  res.headers.set("Content-Length", std::to_string(res.bodySize()));
}

void serveFile(const Request& req, Response& res, const std::string& path) {
  // Checks the URL path, not the file system path, for ".." elements.
  if (containsDotDot(req.path)) {
    plainError(res, 400, "invalid URL path");
    return;
  }
  // The redirect to "./" makes the folder's URL the canonical address of its index page.
  if (req.path.ends_with("/index.html")) {
    localRedirect(req, res, "./");
    return;
  }
  auto opened = platform::File::openRead(path);
  if (!opened) return notFoundFor(res, opened.error());
  auto st = opened->status();
  if (!st) return notFoundFor(res, st.error());

  std::string name = paths::lastElement(path);
  if (st->isDir) {
    // A folder URL without a trailing slash is redirected to its last element plus "/": "/docs"
    // goes to "docs/".
    if (!req.path.ends_with("/")) {
      // The last element of the URL path: '/' alone separates there.
      std::string_view url = req.path;
      std::string_view last = url.substr(url.rfind('/') + 1);
      localRedirect(req, res, std::string(last.empty() ? "/" : last) + "/");
      return;
    }
    std::string index = paths::join(path, "index.html");
    auto indexFile = platform::File::openRead(index);
    auto indexStatus = indexFile ? indexFile->status() : Result<platform::FileStatus>(std::unexpected(Error{}));
    // Without a readable, non-folder index.html the folder is listed, with the folder's own time.
    if (!indexFile || !indexStatus || indexStatus->isDir) {
      listFolder(req, res, path, usableModTime(st->modTime));
      return;
    }
    opened = std::move(indexFile);
    st = indexStatus;
    name = "index.html";
  }
  // The file is shared because the body's slices must keep it open until the reply has been
  // written.
  auto file = std::make_shared<const platform::File>(std::move(*opened));
  serveContent(req, res, name, st->modTime, std::move(file), st->size);
}

}  // namespace morvane::http
