// Opening the interface by scanning COM ports, closing it, and the output
// loop that writes the frame at a fixed rate and at once after each change.
#include <algorithm>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "dmx_hub/hub.h"

namespace morvane::dmx_hub {
namespace {

using Steady = std::chrono::steady_clock;

// Names are trimmed and upper-cased and kept once, in first-seen order. For example, a preferred "
// com3 " and a last port "COM3" give one "COM3" at the front, and the COM1..COM64 sweep does not
// add it again; blank names are skipped.
void addCandidate(std::vector<std::string>& list, std::string_view name) {
  std::string n(text::trimSpace(name));
  for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!n.empty() && std::ranges::find(list, n) == list.end()) list.push_back(std::move(n));
}

// Another request's scan is running: wait for its outcome, up to 4 s.
Status awaitOtherScan(hub& h) {
  const auto deadline = Steady::now() + std::chrono::seconds(4);
  while (Steady::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::shared_lock lock(h.mu);
    if (h.connected) return {};
    if (!h.lastError.empty()) return fail(h.lastError);
  }
  return fail("forbindelsen er stadig ved at blive oprettet");
}

}  // namespace

// For example, 0 or 60 falls back to 30, giving 33,333,333 ns; 44 gives 22,727,272 ns.
std::chrono::nanoseconds outputPeriod(int outputFps) {
  const int rate = outputFps >= 10 && outputFps <= 44 ? outputFps : 30;
  return std::chrono::nanoseconds(1'000'000'000 / rate);
}

Status connect(hub& h, std::string_view preferredPort) {
  std::string lastPort;
  {
    std::unique_lock lock(h.mu);
    // Already open: return at once without scanning.
    if (h.connected && h.device) return {};
    if (h.connectInFlight) {
      lock.unlock();
      return awaitOtherScan(h);
    }
    // Set under the same lock as the check above, so only one scan runs at a time. Later callers
    // wait in awaitOtherScan.
    h.connectInFlight = true;
    h.lastError.clear();
    lastPort = h.cfg.LastPort;
  }
  // Clears the in-flight flag on every exit from the scan and records the error when there is one.
  auto done = [&h](std::string error) {
    std::unique_lock lock(h.mu);
    h.connectInFlight = false;
    if (!error.empty()) h.lastError = error;
  };

  std::vector<std::string> candidates;
  addCandidate(candidates, preferredPort);
  addCandidate(candidates, lastPort);
  // Order tried: preferred port, remembered port, then COM1 to COM64. The first port that opens
  // and answers wins.
  for (int i = 1; i <= 64; ++i) addCandidate(candidates, "COM" + std::to_string(i));

  std::vector<std::string> failures;
  for (const auto& name : candidates) {
    auto opened = h.openPort(name);
    if (!opened) {
      // Absent or busy ports are skipped silently; other failures are collected, and the first 4
      // go into the final message.
      if (!isOrdinaryPortMiss(opened.error())) failures.push_back(name + ": " + opened.error().message);
      continue;
    }
    std::shared_ptr<serialDevice> device = std::move(*opened);
    const std::string port = device->Name();
    {
      // The device is published before done() clears the flag, so a waiting caller sees connected
      // as soon as the scan ends.
      std::unique_lock lock(h.mu);
      h.device = device;
      h.connected = true;
      h.portName = port;
      h.cfg.LastPort = port;
      h.lastError.clear();
    }
    done({});
    // Saves the new LastPort, then wakes the output loop so the current frame goes out at once.
    saveConfig(h);
    logging::line("Connected to ENTTEC-compatible DMX interface on " + port);
    signalOutput(h);
    return {};
  }

  std::string message = "ENTTEC DMX USB Pro blev ikke fundet på COM1-COM64";
  if (!failures.empty()) {
    message += " (";
    for (std::size_t i = 0; i < std::min<std::size_t>(failures.size(), 4); ++i)
      message += (i ? "; " : "") + failures[i];
    message += ")";
  }
  done(message);
  return fail(message);
}

void disconnect(hub& h, bool blackout) {
  std::shared_ptr<serialDevice> device;
  {
    // Hub state is cleared first so writeCurrentFrame stops picking up the device. The close below
    // then runs under ioMu and cannot interleave with a write in progress.
    std::unique_lock lock(h.mu);
    device = std::move(h.device);
    h.device.reset();
    h.connected = false;
    h.portName.clear();
    h.directOwner.clear();
  }
  // Nothing was open: no blackout, no close and no log line.
  if (!device) return;
  {
    std::lock_guard io(h.ioMu);
    if (blackout) {
      Frame dark{};
      (void)device->WriteDMX(dark);
      // Lets the widget put the dark frame on the line before the port goes.
      std::this_thread::sleep_for(std::chrono::milliseconds(70));
    }
    (void)device->Close();
  }
  logging::line("DMX interface disconnected");
}

void close(hub& h) {
  disconnect(h, true);
  {
    std::lock_guard lock(h.signalMu);
    // Raised under signalMu so the loop's wait predicate cannot miss it, then the loop is woken
    // and joined.
    h.stopRaised = true;
  }
  h.signalCv.notify_all();
  if (h.outputThread.joinable()) h.outputThread.join();
}

void writeCurrentFrame(hub& h) {
  Frame copy;
  std::shared_ptr<serialDevice> device;
  {
    // Frame and device are copied under mu so the slow serial write runs with mu released.
    std::shared_lock lock(h.mu);
    if (!h.connected || !h.device) return;
    copy = h.frame;
    device = h.device;
  }
  Status written;
  {
    std::lock_guard io(h.ioMu);
    written = device->WriteDMX(copy);
  }
  if (!written) {
    logging::line("DMX write error on " + device->Name() + ": " + written.error().message);
    {
      std::unique_lock lock(h.mu);
      // A disconnect may have taken the device meanwhile; then it's not ours
      // to report on.
      if (h.device == device) {
        h.connected = false;
        h.portName.clear();
        h.device.reset();
        h.lastError = written.error().message;
      }
    }
    (void)device->Close();
    return;
  }
  std::unique_lock lock(h.mu);
  h.lastOutput = std::chrono::system_clock::now();
  h.lastError.clear();
}

// The rate is read once, so a changed OutputFPS only takes effect in a new loop.
void outputLoop(hub& h) {
  int fps;
  {
    std::shared_lock lock(h.mu);
    fps = h.cfg.OutputFPS;
  }
  const auto period = outputPeriod(fps);
  auto nextTick = Steady::now() + period;
  for (;;) {
    bool woken = false;
    {
      std::unique_lock lock(h.signalMu);
      // Returns on a signal, a stop or the tick deadline. Several signals before waking collapse
      // into one write because wakePending is a single flag.
      h.signalCv.wait_until(lock, nextTick, [&] { return h.wakePending || h.stopRaised; });
      if (h.stopRaised) break;
      woken = h.wakePending;
      h.wakePending = false;
    }
    // A wake-up writes without moving nextTick, so the regular ticks keep their schedule.
    if (!woken) {
      // A tick. Ticks missed while a write ran collapse into at most one.
      nextTick += period;
      // For example, with a 33 ms period and a 100 ms write, nextTick is still behind now after +=
      // period. It is set to now, giving one immediate write instead of three back-to-back.
      if (const auto now = Steady::now(); nextTick < now) nextTick = now;
    }
    writeCurrentFrame(h);
  }
  std::lock_guard lock(h.signalMu);
  h.loopEnded = true;
}

}  // namespace morvane::dmx_hub
