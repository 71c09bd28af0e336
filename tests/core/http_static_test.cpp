/*
 * Tests static file serving: serveFile for whole files, content types, index and folder redirects,
 * listings and rejected paths, and serveContent for conditional requests and byte ranges. The
 * StaticFiles fixture writes a ten-byte hello.txt in a temporary folder and records its
 * modification time both exactly and floored to whole seconds; content opens the file and hands it
 * to serveContent with its size. A response body may hold text parts or file slices, so bodyBytes
 * reads slices back from their file and either kind compares as plain bytes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/http_static.h"
#include "core/paths.h"
#include "core/platform/fs.h"
#include "core/timefmt.h"
#include "tests/support/support.h"

namespace morvane::http {
namespace {

using namespace std::chrono_literals;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Headers are added rather than set, in the order given, so one list can hold several fields.
Request request(std::string method, std::string path, const Fields& headers = {}, std::string rawQuery = {}) {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.rawQuery = std::move(rawQuery);
  r.target = r.path + (r.rawQuery.empty() ? "" : "?" + r.rawQuery);
  for (const auto& [name, value] : headers) r.headers.add(name, value);
  return r;
}

// The bytes the server would send: text parts as they are, file slices
// read from their file.
std::string bodyBytes(const Response& res) {
  std::string out;
  for (const auto& part : res.body) {
    // A part with no file is text; a part with one is a slice of length bytes starting at offset
    // in that file.
    if (!part.slice.file) {
      out += part.text;
      continue;
    }
    std::string buf(part.slice.length, '\0');
    std::size_t got = 0;
    // readAt may return fewer bytes than asked, so reading continues at the next offset; an error
    // or a zero-byte read means the slice runs past the file, which fails the test and keeps only
    // the bytes read.
    while (got < buf.size()) {
      auto n = part.slice.file->readAt(std::span(buf.data() + got, buf.size() - got), part.slice.offset + got);
      if (!n || *n == 0) {
        ADD_FAILURE() << "slice past the end of " << part.slice.file->path();
        break;
      }
      got += *n;
    }
    out.append(buf, 0, got);
  }
  return out;
}

class StaticFiles : public testing::Test {
 protected:
  static constexpr std::string_view kContent = "0123456789";

  void SetUp() override {
    file_ = dir_ / "hello.txt";
    test::writeFile(file_, kContent);
    auto st = platform::fileStatus(file_);
    ASSERT_TRUE(st) << st.error().message;
    // modTime_ keeps the full time that serveContent is given; mod_ is floored to seconds because
    // HTTP dates carry no finer precision, so expected dates are built from it.
    modTime_ = st->modTime;
    mod_ = std::chrono::floor<std::chrono::seconds>(st->modTime);
  }

  Response serveFileAt(const Request& req, const std::string& path) {
    Response res;
    serveFile(req, res, path);
    return res;
  }

  // serveContent on hello.txt; res may carry headers the caller set.
  Response content(const Request& req, Response res = {}) {
    auto f = platform::File::openRead(file_);
    // Throws rather than asserting, because gtest's ASSERT macros only work in functions returning
    // void.
    if (!f) throw std::runtime_error(f.error().message);
    // The handle is shared so the response's slices can still read the file after content returns.
    serveContent(req, res, "hello.txt", modTime_, std::make_shared<const platform::File>(std::move(*f)),
                 kContent.size());
    return res;
  }

  // date(0s) is the file's time as an HTTP date; positive deltas are later, negative ones earlier.
  std::string date(std::chrono::seconds delta) const { return timefmt::httpDate(mod_ + delta); }

  test::TempDir dir_;
  std::string file_;
  timefmt::TimePoint modTime_, mod_;
};

// GET and HEAD get the same headers and the same body parts at this level, ten bytes from the
// file.
TEST_F(StaticFiles, WholeFile) {
  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    Response res = serveFileAt(request(method, "/hello.txt"), file_);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.value("Last-Modified"), timefmt::httpDate(mod_));
    EXPECT_EQ(res.headers.value("Accept-Ranges"), "bytes");
    EXPECT_EQ(res.headers.value("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res.headers.value("Content-Length"), "10");
    EXPECT_EQ(bodyBytes(res), kContent);
  }
}

TEST_F(StaticFiles, ContentType) {
  test::writeFile(dir_ / "page.unknownext", "<html><body>x</body></html>");
  test::writeFile(dir_ / "style.CSS", "<html>");
  // An unknown extension falls back to the content, whose markup gives text/html; the uppercase
  // .CSS still maps to CSS despite its HTML content.
  EXPECT_EQ(serveFileAt(request("GET", "/p"), dir_ / "page.unknownext").headers.value("Content-Type"),
            "text/html; charset=utf-8");
  // The extension wins over the content.
  EXPECT_EQ(serveFileAt(request("GET", "/s"), dir_ / "style.CSS").headers.value("Content-Type"),
            "text/css; charset=utf-8");
  // A type the caller set stays.
  Response preset;
  preset.headers.set("Content-Type", "application/x-mine");
  EXPECT_EQ(content(request("GET", "/x"), std::move(preset)).headers.value("Content-Type"), "application/x-mine");
}

// Neither a missing time nor the zero time point yields Last-Modified, and If-Modified-Since is
// then not honoured, so a full 200 is sent.
TEST_F(StaticFiles, NoUsableModTimeNoLastModified) {
  for (std::optional<timefmt::TimePoint> t :
       {std::optional<timefmt::TimePoint>(), std::optional(timefmt::TimePoint{})}) {
    auto f = platform::File::openRead(file_);
    ASSERT_TRUE(f);
    Response res;
    serveContent(request("GET", "/x", {{"If-Modified-Since", date(0s)}}), res, "hello.txt", t,
                 std::make_shared<const platform::File>(std::move(*f)), kContent.size());
    EXPECT_EQ(res.status, 200);
    EXPECT_FALSE(res.headers.has("Last-Modified"));
  }
}

TEST_F(StaticFiles, IndexHtmlRedirectsToFolder) {
  // The redirect comes from the request path alone: any path ending in /index.html goes to "./"
  // relative to its folder, with the query kept.
  Response res = serveFileAt(request("GET", "/sub/index.html", {}, "a=1"), file_);
  EXPECT_EQ(res.status, 301);
  EXPECT_EQ(res.headers.value("Location"), "./?a=1");
  EXPECT_EQ(serveFileAt(request("GET", "/index.html"), file_).headers.value("Location"), "./");
}

TEST_F(StaticFiles, DotDotIsRejected) {
  // A '..' segment bounded by '/' or '\' gives 400 with a plain body, even though the served file
  // exists.
  for (const char* path : {"/a/../b", "/..\\x", "/..", "/a\\..\\b"}) {
    SCOPED_TRACE(path);
    Response res = serveFileAt(request("GET", path), file_);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(bodyBytes(res), "invalid URL path\n");
  }
}

// '..' counts only as a whole segment between slashes, backslashes or the string's ends; dots
// inside a name, three dots and the empty path do not count.
TEST(StaticPaths, ContainsDotDot) {
  struct Case {
    std::string_view path;
    bool dotdot;
  };
  const Case cases[] = {
      {"..", true},    {"/a/../b", true},  {"/..\\x", true}, {"a\\..", true}, {"/a..b", false},
      {"/...", false}, {"/a/..b/", false}, {"/b../", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(containsDotDot(c.path), c.dotdot);
  }
}

TEST_F(StaticFiles, MissingIs404) {
  Response res = serveFileAt(request("GET", "/nope.txt"), dir_ / "nope.txt");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(bodyBytes(res), "404 page not found\n");
}

TEST_F(StaticFiles, Folders) {
  const std::string sub = dir_ / "sub";
  ASSERT_TRUE(files::makeDirs(sub));
  test::writeFile(paths::join(sub, "index.html"), "<p>index</p>");

  // A folder requested without a trailing slash redirects to its last segment plus '/', relative
  // and with the query kept; with the slash, its index.html is served as HTML.
  Response res = serveFileAt(request("GET", "/files/sub", {}, "q=1"), sub);
  EXPECT_EQ(res.status, 301);
  EXPECT_EQ(res.headers.value("Location"), "sub/?q=1");

  res = serveFileAt(request("GET", "/files/sub/"), sub);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(bodyBytes(res), "<p>index</p>");
  EXPECT_EQ(res.headers.value("Content-Type"), "text/html; charset=utf-8");
}

// Without index.html the folder is listed: entries sorted by byte value, so the UTF-8 name comes
// last, folders shown with a trailing '/', and each name URL-escaped and then HTML-escaped in
// href, HTML-escaped in the link text.
TEST_F(StaticFiles, FolderListing) {
  const std::string list = dir_ / "list";
  ASSERT_TRUE(files::makeDirs(paths::join(list, "zdir")));
  for (const char* name : {"b.txt", "x y.txt", "a&b's.txt", "\u00e6.txt"}) test::writeFile(paths::join(list, name), "");

  Response res = serveFileAt(request("GET", "/list/"), list);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.value("Content-Type"), "text/html; charset=utf-8");
  const std::string page = bodyBytes(res);
  // In byte order, links escaped as URL paths and then as HTML.
  const char* links[] = {
      R"(<a href="a&amp;b%27s.txt">a&amp;b&#39;s.txt</a>)",
      R"(<a href="b.txt">b.txt</a>)",
      R"(<a href="x%20y.txt">x y.txt</a>)",
      R"(<a href="zdir/">zdir/</a>)",
      "<a href=\"%C3%A6.txt\">\u00e6.txt</a>",
  };
  // Each link must be found no earlier than the one before it, which checks the order.
  std::size_t last = 0;
  for (const char* link : links) {
    SCOPED_TRACE(link);
    std::size_t at = page.find(link);
    ASSERT_NE(at, std::string::npos) << page;
    EXPECT_GE(at, last);
    last = at;
  }
}

// Dates compare at second precision: date(10s) is later than the file, so 304, and date(-1s) is
// earlier, so 200. If-None-Match compares weakly and If-Match strongly against the ETag preset on
// the response; an empty etag means none is set. For POST a matching If-None-Match gives 412
// instead of 304, and If-Modified-Since is not honoured.
TEST_F(StaticFiles, Conditionals) {
  struct Case {
    std::string method;
    Fields headers;
    int status;
    std::string etag = {};  // set by the caller before serveContent
  };
  const Case cases[] = {
      {"GET", {{"If-Modified-Since", date(0s)}}, 304},
      {"GET", {{"If-Modified-Since", date(10s)}}, 304},
      {"HEAD", {{"If-Modified-Since", date(0s)}}, 304},
      {"GET", {{"If-Modified-Since", date(-1s)}}, 200},
      {"GET", {{"If-Modified-Since", "garbage"}}, 200},
      {"POST", {{"If-Modified-Since", date(0s)}}, 200},
      {"GET", {{"If-Unmodified-Since", date(-1s)}}, 412},
      {"GET", {{"If-Unmodified-Since", date(0s)}}, 200},
      // Dates beyond the clock's range, as any client may send.
      {"GET", {{"If-Modified-Since", "Fri, 31 Dec 9999 23:59:59 GMT"}}, 304},
      {"GET", {{"If-Unmodified-Since", "Mon, 01 Jan 1601 00:00:00 GMT"}}, 412},
      {"GET", {{"If-None-Match", "*"}}, 304},
      {"POST", {{"If-None-Match", "*"}}, 412},
      {"GET", {{"If-Match", "\"x\""}}, 412},
      {"GET", {{"If-Match", "*"}}, 200},
      {"GET", {{"If-None-Match", "\"v1\""}}, 304, "\"v1\""},
      {"GET", {{"If-None-Match", "W/\"v1\""}}, 304, "\"v1\""},
      {"GET", {{"If-None-Match", "\"v1\""}}, 304, "W/\"v1\""},
      {"GET", {{"If-None-Match", "\"a\", \"v1\""}}, 304, "\"v1\""},
      {"GET", {{"If-None-Match", "\"v2\""}}, 200, "\"v1\""},
      {"POST", {{"If-None-Match", "\"v1\""}}, 412, "\"v1\""},
      // If-None-Match, when sent, decides over If-Modified-Since.
      {"GET", {{"If-None-Match", "\"v2\""}, {"If-Modified-Since", date(0s)}}, 200, "\"v1\""},
      {"GET", {{"If-Match", "\"v1\""}}, 200, "\"v1\""},
      {"GET", {{"If-Match", "\"a\",\"v1\""}}, 200, "\"v1\""},
      {"GET", {{"If-Match", "\"v2\""}}, 412, "\"v1\""},
      // If-Match compares strongly: a weak tag never matches.
      {"GET", {{"If-Match", "W/\"v1\""}}, 412, "W/\"v1\""},
      // If-Match, when sent, decides over If-Unmodified-Since.
      {"GET", {{"If-Match", "\"v1\""}, {"If-Unmodified-Since", date(-1s)}}, 200, "\"v1\""},
  };
  for (const auto& c : cases) {
    // Only the first header of a case goes into the trace.
    SCOPED_TRACE(c.method + " " + c.headers[0].first + ": " + c.headers[0].second + " / ETag " + c.etag);
    Response preset;
    if (!c.etag.empty()) preset.headers.set("ETag", c.etag);
    Response res = content(request(c.method, "/hello.txt", c.headers), std::move(preset));
    EXPECT_EQ(res.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(bodyBytes(res), kContent);
    } else {
      EXPECT_EQ(bodyBytes(res), "");
    }
    // A 304 drops Content-Type and Content-Length, keeps the ETag, and sends Last-Modified only
    // when there is no ETag.
    if (c.status == 304) {
      EXPECT_FALSE(res.headers.has("Content-Type"));
      EXPECT_FALSE(res.headers.has("Content-Length"));
      // With an ETag the validator is the tag alone.
      EXPECT_EQ(res.headers.has("Last-Modified"), c.etag.empty());
      EXPECT_EQ(res.headers.value("ETag"), c.etag);
    }
  }
}

TEST_F(StaticFiles, Ranges) {
  struct Case {
    std::string_view range;
    int status;
    std::string_view contentRange;  // empty: none
    std::string_view body;
  };
  const Case cases[] = {
      {"bytes=0-4", 206, "bytes 0-4/10", "01234"},
      {"bytes=3-3", 206, "bytes 3-3/10", "3"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=5-", 206, "bytes 5-9/10", "56789"},
      {"bytes=8-100", 206, "bytes 8-9/10", "89"},
      {"bytes=-100", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=10-,2-3", 206, "bytes 2-3/10", "23"},
      {"bytes=10-", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"bytes=a-b", 416, "", "invalid range\n"},
      {"items=0-1", 416, "", "invalid range\n"},
      {"bytes=5-2", 416, "", "invalid range\n"},
      {"bytes=5", 416, "", "invalid range\n"},
      // Parts that add up to more than the file: the whole file.
      {"bytes=0-6,3-9", 200, "", "0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.range));
    Response res = content(request("GET", "/hello.txt", {{"Range", std::string(c.range)}}));
    EXPECT_EQ(res.status, c.status);
    // get returns an optional; an empty expectation means the header must be absent.
    EXPECT_EQ(res.headers.get("Content-Range"), c.contentRange.empty() ? std::nullopt : std::optional(c.contentRange));
    const std::string body = bodyBytes(res);
    EXPECT_EQ(body, c.body);
    if (c.status != 416) {
      EXPECT_EQ(res.headers.value("Content-Length"), std::to_string(body.size()));
    }
  }
}

// Two ranges give one multipart body: each part carries its own Content-Range and the file's type,
// parts are framed by CRLF and boundary lines, the final boundary ends in '--', and the response
// itself has no Content-Range.
TEST_F(StaticFiles, MultipleRanges) {
  Response res = content(request("GET", "/hello.txt", {{"Range", "bytes=0-1,4-5"}}));
  EXPECT_EQ(res.status, 206);
  const std::string type(res.headers.value("Content-Type"));
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  // The boundary is read back from the content type, so the expected body is built from whatever
  // boundary was chosen.
  const std::string b = type.substr(prefix.size());
  ASSERT_FALSE(b.empty());
  const std::string body = bodyBytes(res);
  EXPECT_EQ(body, "--" + b +
                      "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n01"
                      "\r\n--" +
                      b +
                      "\r\nContent-Range: bytes 4-5/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n45"
                      "\r\n--" +
                      b + "--\r\n");
  EXPECT_EQ(res.headers.value("Content-Length"), std::to_string(body.size()));
  EXPECT_FALSE(res.headers.has("Content-Range"));
}

// A date in If-Range honours the range only when it equals Last-Modified at second precision;
// earlier or later gives 200 with the whole file. A tag must strongly match the preset ETag, so a
// weak tag or a missing ETag also gives 200.
TEST_F(StaticFiles, IfRange) {
  struct Case {
    std::string ifRange, etag;
    int status;
  };
  const Case cases[] = {
      {date(0s), "", 206},
      {date(-1s), "", 200},
      {date(1s), "", 200},
      {"\"v1\"", "\"v1\"", 206},
      {"\"v2\"", "\"v1\"", 200},
      {"\"v1\"", "", 200},
      // Only a strong tag can validate a range.
      {"W/\"v1\"", "W/\"v1\"", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ifRange + " / ETag " + c.etag);
    Response preset;
    if (!c.etag.empty()) preset.headers.set("ETag", c.etag);
    Response res =
        content(request("GET", "/hello.txt", {{"Range", "bytes=0-4"}, {"If-Range", c.ifRange}}), std::move(preset));
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(bodyBytes(res), c.status == 206 ? "01234" : kContent);
  }
}

}  // namespace
}  // namespace morvane::http
