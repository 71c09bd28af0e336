// The app data file and the export files.
#include <mutex>

#include "app_host/host.h"
#include "core/files.h"
#include "core/json_read.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/timefmt.h"

namespace morvane::app_host {
namespace {

// Saves and loads of the data file, and export writes, take turns: a load
// sees one whole save, and two saves never mix in the file.
std::mutex fileLock;

constexpr std::string_view dataFileName = "Morvane_AppData.json";

// The member's text when the object has it under exactly this key and it is
// a non-empty text.
std::string nonEmptyText(const std::optional<json::Doc>& object, const char* key) {
  if (!object) return {};
  auto it = object->find(key);
  if (it == object->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool endsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && text::equalFold(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

void handleData(const Host& host, const http::Request& req, http::Response& res) {
  const std::string path = paths::join(host.baseFolder, dataFileName);
  if (req.method == "GET") {
    std::unique_lock lock(fileLock);
    auto data = files::read(path);
    lock.unlock();
    if (!data) return sendJSON(res, json::Map{{"ok", true}});
    res.headers.set("Content-Type", "application/json; charset=utf-8");
    res.write(*data);
    return;
  }
  if (req.method == "POST") {
    std::string_view body = req.body.empty() ? std::string_view(R"({"ok":true})") : std::string_view(req.body);
    {
      std::lock_guard lock(fileLock);
      // Written whole next to the data file and renamed over it: a failed
      // or interrupted save leaves the songs as they were.
      (void)files::replace(path, body, 0644);
    }
    return sendJSON(res, json::Map{{"ok", true}});
  }
  sendErr(res, 405, "method not allowed");
}

void handleExport(const Host& host, const http::Request& req, http::Response& res) {
  if (req.method != "POST") return sendErr(res, 405, "method not allowed");
  std::optional<json::Doc> object = json::parse(req.body);
  if (object && !object->is_object()) object.reset();

  std::string name = nonEmptyText(object, "filename");
  if (name.empty()) name = "Partiva_export_" + timefmt::fileStamp(std::chrono::system_clock::now(), '_') + ".csv";
  if (!endsWithFold(name, ".csv") && !endsWithFold(name, ".json")) name += ".csv";
  std::string target = paths::join(host.baseFolder, paths::lastElement(name));

  std::string content = nonEmptyText(object, "csv");
  if (content.empty()) {
    content = object ? json::write(json::toValue(*object), json::Style::Indented) : "null";
    if (endsWithFold(target, ".csv")) target = target.substr(0, target.size() - 4) + ".json";
  }
  {
    std::lock_guard lock(fileLock);
    (void)files::replace(target, content, 0644);
  }
  sendJSON(res, json::Map{{"file", paths::lastElement(target)}, {"ok", true}, {"path", target}});
}

}  // namespace morvane::app_host
