// The hub's state: the frame, the mode and its owner, and the clients.
#include <algorithm>

#include "core/paths.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "dmx_hub/hub.h"

namespace morvane::dmx_hub {
namespace {

using Clock = std::chrono::system_clock;

// Caller must hold h.mu exclusively. It looks up or creates the record under the key built from
// the trimmed ID. Source and ClientID are filled in only when the record is new, so later calls
// with the same key keep the first stored values. Counters and times are left to the caller.
clientInfo& entry(hub& h, const std::string& source, std::string_view clientID) {
  std::string id(text::trimSpace(clientID));
  auto [it, added] = h.clients.try_emplace(clientKey(source, id));
  if (added) {
    it->second.Source = source;
    it->second.ClientID = std::move(id);
  }
  return it->second;
}

// Caller must hold h.mu. Slot 0 of the 513-byte frame is forced to zero after every accepted
// write, so a full frame sent with a non-zero first byte is stored with 0 there. Channels 1-512
// follow it. Each accepted write raises sequence by one.
void accepted(hub& h, const std::string& source) {
  h.frame[0] = 0;
  ++h.sequence;
  h.lastSource = source;
  h.lastUpdate = Clock::now();
}

}  // namespace

// Example: "  desk  " gives "desk". A blank or empty source gives the fixed default name, and a
// 100-byte source keeps only its first 80 bytes.
std::string normalizeSource(std::string_view source) {
  std::string_view s = text::trimSpace(source);
  if (s.empty()) return "Morvane";
  // A byte limit: a letter across the cut is split.
  return std::string(s.substr(0, 80));
}

// A blank ID makes the key the bare source, so all ID-less requests from one source share one
// record. Otherwise "desk" with " a " gives "desk|a".
std::string clientKey(std::string_view source, std::string_view clientID) {
  std::string_view id = text::trimSpace(clientID);
  if (id.empty()) return std::string(source);
  return std::string(source) + "|" + std::string(id);
}

std::unique_ptr<hub> newHub(std::string configPath, PortOpener openPort) {
  auto h = std::make_unique<hub>();
  h->configPath = std::move(configPath);
  if (!openPort) {
    // On Linux the port map lives beside the configuration file.
    openPort = [folder = paths::join(paths::folderOf(h->configPath), "ports")](std::string_view name) {
      return openAndProbeSerial(name, folder);
    };
  }
  h->openPort = std::move(openPort);
  loadConfig(*h);
  // Out-of-range rates fall back to 30 after the config is read: 9 or 45 become 30, while 10 and
  // 44 are kept. This runs before the output thread starts, so the thread only ever sees the final
  // rate.
  if (h->cfg.OutputFPS < 10 || h->cfg.OutputFPS > 44) h->cfg.OutputFPS = 30;
  // The thread holds a reference to the hub object itself, which lives on the heap. Moving the
  // returned unique_ptr does not move that object.
  h->outputThread = std::thread(outputLoop, std::ref(*h));
  return h;
}

// Creates the record on first sight. Every call refreshes LastSeen and counts one request.
void touchClient(hub& h, std::string_view source, std::string_view clientID) {
  const std::string src = normalizeSource(source);
  std::unique_lock lock(h.mu);
  clientInfo& c = entry(h, src, clientID);
  c.LastSeen = Clock::now();
  ++c.Requests;
}

void setClientActive(hub& h, std::string_view source, std::string_view clientID, bool active) {
  const std::string src = normalizeSource(source);
  std::unique_lock lock(h.mu);
  // At most one client of a source is active: this one, or none.
  for (auto& [key, c] : h.clients)
    if (c.Source == src) c.Active = false;
  // This runs after the clearing loop, so with active false the source ends with no active client.
  // The record is created if missing, but Requests is not counted here.
  clientInfo& c = entry(h, src, clientID);
  c.LastSeen = Clock::now();
  c.Active = active;
}

// The client ID parameter is not read. Any active client whose source differs from the normalized
// source counts, and clients of the same source never do.
bool hasOtherActiveClient(const hub& h, std::string_view source, std::string_view) {
  const std::string src = normalizeSource(source);
  std::shared_lock lock(h.mu);
  return std::ranges::any_of(h.clients, [&](const auto& kv) { return kv.second.Source != src && kv.second.Active; });
}

// Caller must hold h.mu exclusively, since this may claim ownership. Only direct mode restricts
// writers: the first source to write claims directOwner, and every other source is refused until
// setMode runs again.
Status allowSourceLocked(hub& h, std::string_view source) {
  if (h.mode != "direct") return {};
  if (h.directOwner.empty()) {
    h.directOwner = std::string(source);
    return {};
  }
  if (h.directOwner == source) return {};
  return fail("Direkte ENTTEC er allerede reserveret af " + h.directOwner);
}

// "auto" is taken as central. Setting direct makes the caller the owner at once, and setting
// central clears the owner. Example: " AUTO " becomes "central" with no owner.
Status setMode(hub& h, std::string_view mode, std::string_view source) {
  std::string m = text::toLowerAscii(text::trimSpace(mode));
  if (m == "auto") m = "central";
  if (m != "direct" && m != "central") return fail("ukendt forbindelsesmåde: " + m);
  const std::string src = normalizeSource(source);
  std::unique_lock lock(h.mu);
  h.mode = m;
  h.directOwner = m == "direct" ? src : std::string();
  return {};
}

Status setFrame(hub& h, std::string_view source, std::span<const std::uint8_t> frame) {
  // The size is checked before the lock is taken, so a wrong-length frame is refused even from a
  // source that would be denied.
  if (frame.size() != Frame().size())
    return fail("ugyldig DMX-frame: forventede 513 bytes, modtog " + std::to_string(frame.size()));
  const std::string src = normalizeSource(source);
  {
    std::unique_lock lock(h.mu);
    if (auto allowed = allowSourceLocked(h, src); !allowed) return allowed;
    std::ranges::copy(frame, h.frame.begin());
    accepted(h, src);
  }
  // Signalled after h.mu is released, so the output side is woken without the state lock held.
  signalOutput(h);
  return {};
}

Status setChannels(hub& h, std::string_view source, const std::map<int, std::uint8_t>& changes) {
  const std::string src = normalizeSource(source);
  {
    std::unique_lock lock(h.mu);
    if (auto allowed = allowSourceLocked(h, src); !allowed) return allowed;
    // All channels are checked before any is written, so one bad key leaves the frame unchanged.
    // Example: {5: 255, 600: 1} fails, and channel 5 keeps its old level. The ownership check runs
    // before this.
    for (const auto& [channel, level] : changes)
      if (channel < 1 || channel > 512)
        return fail("DMX-kanal " + std::to_string(channel) + " er uden for området 1-512");
    for (const auto& [channel, level] : changes) h.frame[static_cast<std::size_t>(channel)] = level;
    accepted(h, src);
  }
  signalOutput(h);
  return {};
}

// The pending flag turns a burst of writes into one wake-up, and notify_one runs after signalMu is
// released.
void signalOutput(hub& h) {
  {
    std::lock_guard lock(h.signalMu);
    // A wake-up already pending covers this one too.
    if (h.wakePending) return;
    h.wakePending = true;
  }
  h.signalCv.notify_one();
}

json::Map snapshot(const hub& h) {
  std::shared_lock lock(h.mu);
  const auto now = Clock::now();
  // The pointers into h.clients stay valid because the shared lock is held until the result is
  // built.
  std::vector<const clientInfo*> recent;
  for (const auto& [key, c] : h.clients)
    if (now - c.LastSeen < std::chrono::seconds(600)) recent.push_back(&c);
  // Newest first. Only clients seen in the last 600 seconds are listed, and clientId is left out
  // when it is empty.
  std::ranges::sort(recent, [](const clientInfo* a, const clientInfo* b) { return a->LastSeen > b->LastSeen; });
  json::Array clients;
  for (const clientInfo* c : recent) {
    json::Record r{{"source", c->Source}};
    if (!c->ClientID.empty()) r.push_back({"clientId", c->ClientID});
    r.push_back({"lastSeen", timefmt::rfc3339Nano(c->LastSeen)});
    r.push_back({"requests", c->Requests});
    r.push_back({"active", c->Active});
    clients.push_back(std::move(r));
  }
  return json::Map{
      {"apiVersion", 1},
      {"clients", std::move(clients)},
      {"connected", h.connected},
      {"directOwner", h.directOwner},
      {"lastError", h.lastError},
      {"lastOutput", timefmt::rfc3339Nano(h.lastOutput)},
      {"lastSource", h.lastSource},
      {"lastUpdate", timefmt::rfc3339Nano(h.lastUpdate)},
      {"mode", h.mode},
      {"ok", true},
      {"outputFps", h.cfg.OutputFPS},
      {"port", h.portName},
      {"product", productName},
      {"sequence", h.sequence},
      {"sourceSwitching", "atomic-last-command-wins-no-automatic-blackout"},
      {"supports", json::Array{"full-frame", "partial-channels", "blackout", "shared-central", "exclusive-direct"}},
      {"version", productVersion},
  };
}

}  // namespace morvane::dmx_hub
