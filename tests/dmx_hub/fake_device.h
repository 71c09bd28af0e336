// An in-memory interface for the hub's unit tests: records what is written,
// fails on request, and plays the ports a scan meets.
#pragma once

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dmx_hub/hub.h"
#include "tests/support/support.h"

namespace morvane::dmx_hub::fakes {

struct Written {
  std::chrono::steady_clock::time_point at;
  Frame frame;
};

// What the fake ports of one test share.
struct Bench {
  std::mutex mu;
  std::vector<std::string> tried;  // port names in the order the scan tried them
  std::set<std::string> widgets;   // ports with a widget
  std::set<std::string> silent;    // ports that open but don't answer
  std::set<std::string> busy;      // ports another program holds
  std::vector<Written> written;    // every frame, in order
  bool failWrites = false;
  int closes = 0;
  std::chrono::milliseconds scanDelay{0};

  PortOpener opener();
  std::vector<Written> frames() {
    std::lock_guard lock(mu);
    return written;
  }
};

class FakeDevice final : public serialDevice {
 public:
  FakeDevice(Bench& b, std::string name) : bench_(b), name_(std::move(name)) {}
  Status Close() override {
    std::lock_guard lock(bench_.mu);
    ++bench_.closes;
    return {};
  }
  std::string Name() const override { return name_; }
  Status WriteDMX(std::span<std::uint8_t> frame) override {
    if (frame.size() != 513) return fail("ugyldig DMX-frame: " + std::to_string(frame.size()) + " bytes");
    frame[0] = 0;
    std::lock_guard lock(bench_.mu);
    if (bench_.failWrites) return fail("the widget went away");
    Written w{std::chrono::steady_clock::now(), {}};
    std::copy(frame.begin(), frame.end(), w.frame.begin());
    bench_.written.push_back(w);
    return {};
  }

 private:
  Bench& bench_;
  std::string name_;
};

inline PortOpener Bench::opener() {
  return [this](std::string_view name) -> Result<std::unique_ptr<serialDevice>> {
    std::string n(name);
    std::this_thread::sleep_for(scanDelay);
    std::lock_guard lock(mu);
    tried.push_back(n);
    if (widgets.contains(n)) return std::make_unique<FakeDevice>(*this, n);
    if (silent.contains(n)) return fail("porten svarede ikke som en ENTTEC DMX USB Pro");
    // The system's codes for a busy and a missing port, per platform.
    const bool windows = morvane::test::onWindows();
    long code = busy.contains(n) ? (windows ? 32 : 16) : 2;
    return std::unexpected(Error{"port " + n + " is not there", code});
  };
}

}  // namespace morvane::dmx_hub::fakes
