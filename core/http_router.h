// Routing by exact path. A request whose path is not clean (elements of "."
// or "..", repeated slashes) is redirected (301) to the cleaned path first;
// then the route of exactly that path answers, else the route "/" when there
// is one, else 404 "404 page not found".
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"

namespace morvane::http {

class Router {
 public:
  // A route for every method.
  void handle(std::string path, Handler handler);
  // A route for the listed methods (compared exactly); any other method is
  // answered 405 "method not allowed" in plain text.
  void handle(std::string path, std::initializer_list<std::string_view> methods, Handler handler);

  void serve(const Request& req, Response& res) const;
  // The router as a handler for the server. The router must outlive it.
  Handler handler() const {
    return [this](const Request& req, Response& res) { serve(req, res); };
  }

 private:
  struct Route {
    std::string path;
    Handler handler;
  };
  std::vector<Route> routes_;
};

// The lexically cleaned form of a URL path: '/'-separated, rooted, without
// "." and ".." elements or repeated slashes, a trailing slash kept.
std::string cleanUrlPath(std::string_view path);

// A path with the characters a URL path may not hold percent-escaped.
std::string escapePath(std::string_view path);

// A redirect to location (an absolute path or a URL): status, Location, and
// for GET and HEAD a short HTML note.
void redirect(const Request& req, Response& res, std::string_view location, int status);

// A redirect to a location relative to the request, without a body note;
// the request's query is kept.
void localRedirect(const Request& req, Response& res, std::string_view location);

}  // namespace morvane::http
