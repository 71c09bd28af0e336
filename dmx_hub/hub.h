// The DMX hub: one shared frame of 512 channels, the open interface, the
// connection mode, and the callers it has seen.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/error.h"
#include "core/json.h"
#include "dmx_hub/enttec.h"

namespace morvane::dmx_hub {

using TimePoint = std::chrono::system_clock::time_point;
using Frame = std::array<std::uint8_t, 513>;

inline constexpr std::string_view productName = "Morvane Quenta Hub";
inline constexpr std::string_view productVersion = "0.01";
inline constexpr std::string_view listenAddress = "127.0.0.1:17803";

// The configuration file's content.
struct config {
  std::string LastPort;  // "lastPort", left out when empty
  int OutputFPS = 0;     // "outputFps", left out when 0
};

struct clientInfo {
  std::string Source;
  std::string ClientID;  // "clientId", left out when empty
  TimePoint LastSeen;
  std::uint64_t Requests = 0;
  bool Active = false;
};

// Opens and probes a port by name; the hub's way to the widget, which tests
// replace.
using PortOpener = std::function<Result<std::unique_ptr<serialDevice>>(std::string_view name)>;

struct hub {
  // mu guards every field below it except configPath, the signals and the
  // thread; ioMu serialises input and output on the interface. The two are
  // never held together, and neither is held across a scan.
  mutable std::shared_mutex mu;
  std::mutex ioMu;

  Frame frame{};
  std::uint64_t sequence = 0;
  std::shared_ptr<serialDevice> device;
  bool connected = false;
  std::string portName;
  std::string mode = "central";
  std::string directOwner;
  std::string lastSource;
  std::optional<TimePoint> lastUpdate;
  std::optional<TimePoint> lastOutput;
  std::string lastError;
  std::map<std::string, clientInfo> clients;
  config cfg;
  bool connectInFlight = false;

  std::string configPath;
  PortOpener openPort;

  // The output loop's signals: a wake-up that holds at most one pending
  // request, the stop request, and the loop's end.
  std::mutex signalMu;
  std::condition_variable signalCv;
  bool wakePending = false;
  bool stopRaised = false;
  bool loopEnded = false;
  std::thread outputThread;
};

// Hub state.
std::string normalizeSource(std::string_view source);
std::string clientKey(std::string_view source, std::string_view clientID);
// Creates the hub, loads its configuration and starts the output loop.
// openPort defaults to the serial ports (with the port map beside the
// configuration on Linux).
std::unique_ptr<hub> newHub(std::string configPath, PortOpener openPort = {});
void touchClient(hub& h, std::string_view source, std::string_view clientID);
void setClientActive(hub& h, std::string_view source, std::string_view clientID, bool active);
bool hasOtherActiveClient(const hub& h, std::string_view source, std::string_view clientID);
// The direct-owner rule; the caller holds mu exclusively.
Status allowSourceLocked(hub& h, std::string_view source);
Status setMode(hub& h, std::string_view mode, std::string_view source);
Status setFrame(hub& h, std::string_view source, std::span<const std::uint8_t> frame);
Status setChannels(hub& h, std::string_view source, const std::map<int, std::uint8_t>& changes);
void signalOutput(hub& h);
json::Map snapshot(const hub& h);

// Connection and output loop.
Status connect(hub& h, std::string_view preferredPort);
void disconnect(hub& h, bool blackout);
void close(hub& h);
void outputLoop(hub& h);
void writeCurrentFrame(hub& h);
// 1 000 000 000 ns / rate, the rate held to 10..44 (else 30).
std::chrono::nanoseconds outputPeriod(int outputFps);

// Configuration and log.
std::string configFilePath();
std::string logFilePath();
void initLogging();
void loadConfig(hub& h);
void saveConfig(const hub& h);

}  // namespace morvane::dmx_hub
