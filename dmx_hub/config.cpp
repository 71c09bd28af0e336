// The hub's configuration file and log file, in the user's local
// application-data folder.
#include "core/files.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/platform/env.h"
#include "core/text.h"
#include "dmx_hub/hub.h"

namespace morvane::dmx_hub {
namespace {

// LOCALAPPDATA, else APPDATA; on Linux, where neither is normally set, the
// user's local state folder; else the working folder.
std::string baseFolder() {
  if (auto local = platform::getEnv("LOCALAPPDATA")) {
    std::string trimmed(text::trimSpace(*local));
    if (!trimmed.empty()) return trimmed;
  }
  if (auto roaming = platform::getEnv("APPDATA"); roaming && !roaming->empty()) return *roaming;
  if (auto state = platform::getEnv("XDG_STATE_HOME"); state && !state->empty()) return *state;
  if (auto home = platform::getEnv("HOME"); home && !home->empty()) return paths::join({*home, ".local", "state"});
  return ".";
}

}  // namespace

std::string configFilePath() { return paths::join({baseFolder(), "Morvane", "Quenta Hub", "config.json"}); }

std::string logFilePath() { return paths::join(paths::folderOf(configFilePath()), "Quenta_Hub.log"); }

void initLogging() {
  const std::string path = logFilePath();
  if (!files::makeDirs(paths::folderOf(path), 0755)) return;
  (void)logging::toFile(path);
}

void loadConfig(hub& h) {
  auto text = files::read(h.configPath);
  if (!text) return;
  auto doc = json::parse(*text);
  if (!doc) return;
  // A field of the wrong type is passed over; the others still count.
  json::read(*doc, "lastPort", h.cfg.LastPort);
  json::read(*doc, "outputFps", h.cfg.OutputFPS);
}

void saveConfig(const hub& h) {
  config copy;
  {
    std::shared_lock lock(h.mu);
    copy = h.cfg;
  }
  (void)files::makeDirs(paths::folderOf(h.configPath), 0755);
  json::Record r;
  if (!copy.LastPort.empty()) r.push_back({"lastPort", copy.LastPort});
  if (copy.OutputFPS != 0) r.push_back({"outputFps", copy.OutputFPS});
  // Written in place: losing this file costs only the remembered port.
  if (auto f = platform::File::create(h.configPath, 0644)) (void)f->writeAll(json::write(r, json::Style::Indented));
}

}  // namespace morvane::dmx_hub
