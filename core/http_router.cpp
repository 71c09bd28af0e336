/*
 * Dispatches requests by exact path over routes kept in registration order, and supplies the path
 * cleaning, escaping and redirect helpers that serve uses. Method limits work by wrapping a
 * handler in a check that answers 405.
 */
#include "core/http_router.h"

#include <algorithm>

namespace morvane::http {

void Router::handle(std::string path, Handler handler) { routes_.push_back({std::move(path), std::move(handler)}); }

void Router::handle(std::string path, std::initializer_list<std::string_view> methods, Handler handler) {
  std::vector<std::string> allowed(methods.begin(), methods.end());
  handle(std::move(path),
         [allowed = std::move(allowed), handler = std::move(handler)](const Request& req, Response& res) {
           // The method is compared exactly as sent, so "get" is refused when "GET" is listed.
           if (std::ranges::find(allowed, req.method) == allowed.end()) {
             plainError(res, 405, "method not allowed");
             return;
           }
           handler(req, res);
         });
}

void Router::serve(const Request& req, Response& res) const {
  std::string clean = cleanUrlPath(req.path);
  // An unclean path such as "/a//b/../c" redirects to "/a/c", with the raw query appended.
  if (clean != req.path) {
    std::string location = escapePath(clean);
    if (!req.rawQuery.empty()) location += "?" + req.rawQuery;
    redirect(req, res, location, 301);
    return;
  }
  const Route* fallback = nullptr;
  // The first route with the exact path wins, and a later one for the same path is never reached;
  // the fallback is the last "/" route.
  for (const auto& r : routes_) {
    if (r.path == req.path) {
      r.handler(req, res);
      return;
    }
    if (r.path == "/") fallback = &r;
  }
  if (fallback) {
    fallback->handler(req, res);
    return;
  }
  plainError(res, 404, "404 page not found");
}

std::string cleanUrlPath(std::string_view p) {
  if (p.empty()) return "/";
  std::vector<std::string_view> elems;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view e = p.substr(i, j - i);
    i = j;
    // A ".." at the root is dropped, so "/../x" cleans to "/x"; a relative "a/b" becomes "/a/b".
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!elems.empty()) elems.pop_back();
      continue;
    }
    elems.push_back(e);
  }
  std::string out;
  for (auto e : elems) {
    out += '/';
    out += e;
  }
  // A trailing slash names a folder and stays.
  if (out.empty() || p.back() == '/') out += '/';
  return out;
}

std::string escapePath(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

void redirect(const Request& req, Response& res, std::string_view location, int status) {
  res.status = status;
  res.headers.set("Location", location);
  res.body.clear();
  // Other methods get only the status and Location, with an empty body.
  if (req.method == "GET" || req.method == "HEAD") {
    res.headers.set("Content-Type", "text/html; charset=utf-8");
    res.write("<a href=\"" + htmlEscape(location) + "\">" + std::string(statusText(status)) + "</a>.\n\n");
  }
}

void localRedirect(const Request& req, Response& res, std::string_view location) {
  std::string target(location);
  if (!req.rawQuery.empty()) target += "?" + req.rawQuery;
  // The location goes out as given, with no escaping and no Content-Type.
  res.status = 301;
  res.headers.set("Location", target);
  res.body.clear();
}

}  // namespace morvane::http
