// What the tests share: temporary folders, files, the staged programs, the
// fake tool, and a small HTTP client for loopback tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "core/json_read.h"
#include "core/platform/process.h"

namespace morvane::test {

// A new folder in the temporary folder, removed with everything in it at
// the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with a relative name.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

void writeFile(const std::string& path, std::string_view content, unsigned perm = 0644);
std::string readFile(const std::string& path);
void copyFile(const std::string& from, const std::string& to, unsigned perm = 0644);
// Copies a folder with everything in it; files keep execute permission.
void copyTree(const std::string& from, const std::string& to);

// The staged install root of this build and its version folder.
std::string installRoot();
std::string versionDir();
// A program's file name on this platform: "Lumaro" -> "Lumaro.exe" on Windows.
std::string exeName(std::string_view name);
bool onWindows();
// The program folder of the test executables.
std::string testBinDir();

// Copies the fake tool into dir as `name` (".exe" added on Windows) and
// writes its configuration (see tests/fake_tool) beside it.
void installFakeTool(const std::string& dir, std::string_view name, std::string_view configJson = "{}");
// The name to give installFakeTool for a stand-in of powershell.exe, which
// the suite looks for with its ending on every platform.
std::string powershellTool();
// The records the fake tools in dir have logged so far.
std::vector<json::Doc> toolLog(const std::string& dir);

// Polls cond every few milliseconds until it holds or the time is up.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit);

// The environment with these entries set (later entries replace earlier).
std::vector<std::string> environmentWith(const std::vector<std::string>& entries);
// The search path with dir in front of it, as a "PATH=..." entry.
std::string pathWith(const std::string& dir);

// Sets an environment variable of this process for the scope's lifetime
// (the fake tools on PATH, for code that looks programs up itself).
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
};

// A started program that is killed, if it still runs, at the end of its scope.
class Running {
 public:
  explicit Running(platform::ProcessSpec spec);
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  long pid() const { return child_ ? child_->pid() : 0; }
  // The exit status once it ended within the limit; nullopt when it still runs.
  std::optional<platform::ExitStatus> waitFor(std::chrono::milliseconds limit);

 private:
  std::optional<platform::Child> child_;
};

struct Reply {
  int status = 0;
  http::Headers headers;
  std::string body;
};

// A client on one kept-alive connection to 127.0.0.1:port. Requests carry
// "Host: 127.0.0.1:port" unless the caller gives a Host of its own.
class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  Reply request(std::string_view method, std::string_view target, const http::Headers& headers = {},
                std::string_view body = {});
  Reply get(std::string_view target, const http::Headers& headers = {}) { return request("GET", target, headers); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One request on a new connection.
Reply httpRequest(std::uint16_t port, std::string_view method, std::string_view target,
                  const http::Headers& headers = {}, std::string_view body = {});

// Sends raw bytes on a new connection and returns everything the server
// writes until it closes the connection or the time is up.
std::string rawExchange(std::uint16_t port, std::string_view bytes,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

// The port of an address such as "http://127.0.0.1:54321/index.html".
std::uint16_t portOf(std::string_view address);

}  // namespace morvane::test
