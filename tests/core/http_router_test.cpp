/*
 * Exercises the router's exact path matching with a fallback to the root route, its 301 redirects
 * for paths that clean to something else, per-route method lists, and the free helpers
 * cleanUrlPath, escapePath, queryEscape, parseQuery and percentDecode. The helpers build a
 * Request, run a Router into a fresh Response and join the body text, so each test compares whole
 * strings. expectPlain checks the plain-text form the router uses for its own errors: status,
 * body, UTF-8 text content type and the nosniff header.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/http_router.h"

namespace morvane::http {
namespace {

// Builds target the way a request line would carry it: path "/a" with query "x=1" gives "/a?x=1",
// and an empty query gives the bare path with no trailing '?'.
Request request(std::string method, std::string path, std::string rawQuery = {}) {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.rawQuery = std::move(rawQuery);
  r.target = r.path + (r.rawQuery.empty() ? "" : "?" + r.rawQuery);
  return r;
}

// Concatenates the text of every body part in order, so a body written in pieces compares as one
// string.
std::string text(const Response& res) {
  std::string s;
  for (const auto& p : res.body) s += p.text;
  return s;
}

// The name is moved into the closure, so each returned handler owns its copy and writes it as the
// whole body.
Handler answer(std::string name) {
  return [name = std::move(name)](const Request&, Response& res) { res.write(name); };
}

Response serve(const Router& router, const Request& req) {
  Response res;
  router.serve(req, res);
  return res;
}

void expectPlain(const Response& res, int status, std::string_view body) {
  EXPECT_EQ(res.status, status);
  EXPECT_EQ(text(res), body);
  EXPECT_EQ(res.headers.value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.headers.value("X-Content-Type-Options"), "nosniff");
}

// Only the exact registered path reaches its handler; a trailing slash, a prefix or a different
// case all fall through to the "/" route, still with status 200.
TEST(Router, ExactPathElseRoot) {
  Router r;
  r.handle("/", answer("root"));
  r.handle("/api/data", answer("data"));
  struct Case {
    std::string_view path, body;
  };
  const Case cases[] = {
      {"/api/data", "data"}, {"/api/data/", "root"}, {"/api", "root"}, {"/API/DATA", "root"}, {"/", "root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    Response res = serve(r, request("GET", std::string(c.path)));
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(text(res), c.body);
  }
}

// Without a "/" route, any unmatched path, "/" included, gets the plain 404 body.
TEST(Router, NoRootRouteIs404) {
  Router r;
  r.handle("/only", answer("only"));
  expectPlain(serve(r, request("GET", "/other")), 404, "404 page not found\n");
  expectPlain(serve(r, request("GET", "/")), 404, "404 page not found\n");
}

// A path whose cleaned form differs is answered with 301 and the cleaned path as Location, with
// the raw query carried over after '?'; called is reset per case so each case proves the root
// handler never ran.
TEST(Router, UncleanPathsRedirect) {
  Router r;
  bool called = false;
  r.handle("/", [&](const Request&, Response&) { called = true; });
  struct Case {
    std::string_view path, query, location;
  };
  const Case cases[] = {
      {"/a/../b", "", "/b"},
      {"/a//b", "x=1", "/a/b?x=1"},
      {"/./a", "", "/a"},
      {"/a/.", "", "/a"},
      {"/a//", "", "/a/"},
      {"/..", "", "/"},
      {"//", "", "/"},
      // The location is a URL path again: what the decoded path holds is escaped.
      {"/x/../a b", "q=%20", "/a%20b?q=%20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    called = false;
    Response res = serve(r, request("GET", std::string(c.path), std::string(c.query)));
    EXPECT_EQ(res.status, 301);
    EXPECT_EQ(res.headers.value("Location"), c.location);
    EXPECT_FALSE(called);
  }
}

// A route with a method list answers only those methods; others get a plain 405, and HEAD is not
// implied by GET.
TEST(Router, MethodList) {
  Router r;
  r.handle("/m", {"GET", "POST"}, answer("m"));
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    Response res = serve(r, request(method, "/m"));
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(text(res), "m");
  }
  // Methods compare exactly.
  for (const char* method : {"PUT", "get", "HEAD"}) {
    SCOPED_TRACE(method);
    expectPlain(serve(r, request(method, "/m")), 405, "method not allowed\n");
  }
}

// A leading slash is added, repeated slashes collapse, '.' segments drop, '..' removes the
// previous segment but never climbs above the root ("/../../x" gives "/x"), and a trailing slash
// is kept only when the input ends in '/'. Backslashes are ordinary characters.
TEST(Router, CleanUrlPath) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a/b", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"/a//", "/a/"},
      {"/../../x", "/x"},
      {"/a/b/../../..", "/"},
      {"/a/../", "/"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/..", "/a"},
      {"/a\\..\\b", "/a\\..\\b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(cleanUrlPath(c.in), c.out);
  }
}

// Bytes outside the kept set become %XX in uppercase hex; a two-byte UTF-8 character is escaped
// byte by byte, and '?', '#', '%' and quotes are escaped too.
TEST(Router, EscapePath) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"/a b", "/a%20b"},
      {"/\u00e6", "/%C3%A6"},
      {"/a?b#c%", "/a%3Fb%23c%25"},
      {"/\"<>'", "/%22%3C%3E%27"},
      {"/keep-_.~$&+,/:;=@AZaz09", "/keep-_.~$&+,/:;=@AZaz09"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(escapePath(c.in), c.out);
  }
}

}  // namespace
}  // namespace morvane::http

namespace morvane::http {
namespace {

// The raw query splits into six segments on '&'; the one with the undecodable %zz and the one with
// ';' are dropped, leaving four pairs in order, and a key with no '=' gets an empty value.
TEST(Query, EscapeDecodeAndSplitRoundTrip) {
  const std::string value = "C:\\Mine noder\\Blå & grøn=1+2%.pdf";
  const std::string raw = "path=" + queryEscape(value) + "&page=2&page=3&bad=%zz&;x=1&empty";
  auto pairs = parseQuery(raw);
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"path", value}));
  EXPECT_EQ(pairs[1].second, "2");
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"empty", ""}));
  Request req;
  req.rawQuery = raw;
  // query returns the first value of a repeated key and nullopt for an absent one.
  EXPECT_EQ(req.query("page"), "2");
  EXPECT_EQ(req.query("none"), std::nullopt);
  // The second argument turns '+' into a space; a truncated escape such as "%4" fails rather than
  // passing through.
  EXPECT_EQ(percentDecode("a+b%20c", true), "a b c");
  EXPECT_EQ(percentDecode("a+b%20c", false), "a+b c");
  EXPECT_EQ(percentDecode("%4", false), std::nullopt);
}

}  // namespace
}  // namespace morvane::http
