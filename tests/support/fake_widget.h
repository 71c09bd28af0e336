// A fake ENTTEC DMX USB Pro widget on a pseudo-terminal: the hub opens the
// terminal's device as its COM port. It answers the probes as a test tells
// it, and records every DMX frame it receives with the time it arrived.
// POSIX only: Windows programs reach it through Wine's COM port links.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane::test {

struct WidgetScript {
  bool answerSerialNumber = true;  // label 10
  bool answerParameters = false;   // label 3
  std::chrono::milliseconds delay{0};
  bool split = false;            // the reply in two writes, 100 ms apart
  bool noiseFirst = false;       // stray bytes before the reply
  bool otherLabelFirst = false;  // a complete message of another label first
};

struct ReceivedFrame {
  std::chrono::steady_clock::time_point at;
  std::array<std::uint8_t, 513> frame;
};

class FakeWidget {
 public:
  explicit FakeWidget(WidgetScript script = {});
  ~FakeWidget();
  FakeWidget(const FakeWidget&) = delete;
  FakeWidget& operator=(const FakeWidget&) = delete;

  // The terminal device the hub opens ("/dev/pts/7").
  const std::string& device() const { return device_; }

  std::vector<ReceivedFrame> frames() const;
  int probes() const { return probes_; }
  // Waits until a frame that satisfies pred arrives (or has arrived).
  bool waitForFrame(const std::function<bool(const ReceivedFrame&)>& pred, std::chrono::milliseconds limit) const;
  // Pulls the plug: the terminal goes away, the hub's writes fail.
  void unplug();

 private:
  void serve();
  void reply(std::uint8_t label);

  WidgetScript script_;
  int master_ = -1;
  int slave_ = -1;  // held open so that the master never sees a hang-up
  std::string device_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> probes_ = 0;
  mutable std::mutex mu_;
  std::vector<ReceivedFrame> frames_;
  std::thread thread_;
};

}  // namespace morvane::test
