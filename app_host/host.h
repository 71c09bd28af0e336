// The app host: the loopback HTTP server of the front end and its native
// services.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/http.h"
#include "core/http_router.h"
#include "core/json.h"

namespace morvane::app_host {

// The two folders every handler works from, set once at start-up and only
// read afterwards.
struct Host {
  std::string baseFolder;  // data file, exports, default notes folders
  std::string appFolder;   // the web front end: baseFolder joined with "app"
};

// Start-up steps 2 and 3: the executable's folder, or the working folder when
// only that one holds app/index.html.
Host locateFolders(const std::string& programFolder, const std::optional<std::string>& workingFolder);

// The route table.
void buildRoutes(http::Router& router, const Host& host);

// The whole program: start-up, serving, and the browser window. Returns the
// exit status 1 when the listener can't be opened; otherwise serves until the
// process is ended. The address is the program's own; tests give another.
int run(std::string_view listenAddress = "127.0.0.1:0");

// Replies.
void sendJSON(http::Response& res, const json::Value& value);
void sendErr(http::Response& res, int status, std::string_view message);

// The first text that is not empty once trimmed, trimmed; empty when none.
std::string firstNonEmpty(const std::vector<std::string>& texts);
// The error's text trimmed and cut to 700 bytes (with "..." after a cut), or
// the fallback when there is no error or its text is blank.
std::string errString(const std::optional<Error>& err, std::string_view fallback);

// Handlers of the frame.
void handleExit(const http::Request& req, http::Response& res);
void handleScanNote(const http::Request& req, http::Response& res);
void handleStatic(const Host& host, const http::Request& req, http::Response& res);

// The app data file ("GET" loads it, "POST" saves it) and export files.
void handleData(const Host& host, const http::Request& req, http::Response& res);
void handleExport(const Host& host, const http::Request& req, http::Response& res);

// Opens the front end in an application window.
void openAppWindow(const std::string& address);

}  // namespace morvane::app_host
