/*
 * Shapes the host's JSON replies: sendJSON sets the UTF-8 JSON content type and writes the value
 * plus a line feed, and sendErr sets the status and sends {"error", "ok": false} through it.
 */
#include "app_host/host.h"
#include "core/text.h"

namespace morvane::app_host {

void sendJSON(http::Response& res, const json::Value& value) {
  res.headers.set("Content-Type", "application/json; charset=utf-8");
  std::string body = json::write(value);
  body += '\n';
  res.write(body);
}

void sendErr(http::Response& res, int status, std::string_view message) {
  res.status = status;
  sendJSON(res, json::Map{{"error", message}, {"ok", false}});
}

std::string firstNonEmpty(const std::vector<std::string>& texts) {
  for (const auto& t : texts)
    if (auto trimmed = text::trimSpace(t); !trimmed.empty()) return std::string(trimmed);
  return {};
}

// A message longer than 700 bytes after trimming keeps its first 700 bytes and gains "...", 703 in
// all; an absent or blank error gives the fallback.
std::string errString(const std::optional<Error>& err, std::string_view fallback) {
  constexpr std::size_t limit = 700;
  if (!err) return std::string(fallback);
  auto trimmed = text::trimSpace(err->message);
  if (trimmed.empty()) return std::string(fallback);
  if (trimmed.size() <= limit) return std::string(trimmed);
  return std::string(trimmed.substr(0, limit)) + "...";
}

}  // namespace morvane::app_host
