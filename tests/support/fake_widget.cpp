/*
 * Emulates a serial widget on a pseudo-terminal. The constructor opens the master side, holds the
 * slave side open in raw mode, and starts a thread running serve. serve polls the master and
 * gathers bytes into whole messages: 0x7E, label, a little-endian 16-bit length, data, then 0xE7.
 * It records label 6 frames of 513 bytes, counts label 10 and 3 probes, and answers those probes
 * through reply as the WidgetScript says. mu_ guards the descriptors and frames_, so unplug from
 * the test thread makes serve return and reply send nothing.
 */
#include "tests/support/fake_widget.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace morvane::test {

FakeWidget::FakeWidget(WidgetScript script) : script_(script) {
  // Throws when no pseudo-terminal can be made, unlocked or granted.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal");
  device_ = ::ptsname(master_);
  // Raw mode on the slave keeps the line discipline from translating or buffering the binary bytes
  // passing through.
  slave_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio{};
  ::tcgetattr(slave_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave_, TCSANOW, &tio);
  // Started last, once every member the thread reads has been set.
  thread_ = std::thread([this] { serve(); });
}

FakeWidget::~FakeWidget() {
  // serve checks stop_ at least every 20 ms of poll time, so join returns soon; the descriptors
  // are closed only after the thread is gone.
  stop_ = true;
  thread_.join();
  unplug();
}

void FakeWidget::unplug() {
  std::lock_guard lock(mu_);
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  // Set to -1 so that a second call, such as the destructor's after a test's unplug, closes
  // nothing twice.
  master_ = slave_ = -1;
}

std::vector<ReceivedFrame> FakeWidget::frames() const {
  std::lock_guard lock(mu_);
  return frames_;
}

bool FakeWidget::waitForFrame(const std::function<bool(const ReceivedFrame&)>& pred,
                              std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    // Checked at least once, so a frame that has already arrived is found even with a zero limit.
    for (const auto& f : frames())
      if (pred(f)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

void FakeWidget::reply(std::uint8_t label) {
  std::vector<std::uint8_t> out;
  // Stray bytes, then a whole message with another label, come before the real reply, as the
  // script asks.
  if (script_.noiseFirst) out.insert(out.end(), {0x00, 0x7E, 0x13, 0xE7});
  if (script_.otherLabelFirst) out.insert(out.end(), {0x7E, 0x05, 0x01, 0x00, 0x42, 0xE7});
  // A serial number of four bytes, or five parameter bytes.
  std::vector<std::uint8_t> data = label == 10 ? std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78}
                                               : std::vector<std::uint8_t>{0x01, 0x05, 0x09, 0x01, 0x28};
  // Header: start byte, label, length low byte, and high byte 0, since the data is never longer
  // than 5 bytes.
  out.insert(out.end(), {0x7E, label, static_cast<std::uint8_t>(data.size()), 0x00});
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(0xE7);
  // The sleep runs on the serve thread, so nothing is read from the hub while the reply is held
  // back.
  std::this_thread::sleep_for(script_.delay);
  int fd;
  {
    std::lock_guard lock(mu_);
    fd = master_;
  }
  // The widget was unplugged in the meantime: no reply.
  if (fd < 0) return;
  if (script_.split) {
    // A plain serial-number reply is 9 bytes (4 header, 4 data, 1 end), sent as 4 and then 5.
    std::size_t half = out.size() / 2;
    (void)::write(fd, out.data(), half);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)::write(fd, out.data() + half, out.size() - half);
  } else {
    (void)::write(fd, out.data(), out.size());
  }
}

void FakeWidget::serve() {
  std::vector<std::uint8_t> in;
  std::uint8_t buf[4096];
  while (!stop_) {
    int fd;
    {
      std::lock_guard lock(mu_);
      fd = master_;
    }
    if (fd < 0) return;
    pollfd p{fd, POLLIN, 0};
    // The 20 ms poll timeout bounds how long a set stop_ goes unseen.
    if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    // Taken before parsing, so every frame from one read shares the time the bytes arrived.
    const auto now = std::chrono::steady_clock::now();
    if (n <= 0) continue;
    in.insert(in.end(), buf, buf + n);
    // Take whole messages off the front; skip bytes that start none.
    for (;;) {
      while (!in.empty() && in.front() != 0x7E) in.erase(in.begin());
      // 5 bytes is the smallest message: start, label, two length bytes, end.
      if (in.size() < 5) break;
      // Little-endian length: 513 arrives as 0x01 then 0x02.
      std::size_t len = in[2] | (static_cast<std::size_t>(in[3]) << 8);
      if (in.size() < len + 5) break;
      // No end byte where the length says: the 0x7E was not a real start, so only it is dropped
      // and the scan resumes.
      if (in[len + 4] != 0xE7) {
        in.erase(in.begin());
        continue;
      }
      const std::uint8_t label = in[1];
      // Label 6 messages of any other length are dropped unrecorded.
      if (label == 6 && len == 513) {
        ReceivedFrame f{now, {}};
        std::copy(in.begin() + 4, in.begin() + 4 + 513, f.frame.begin());
        std::lock_guard lock(mu_);
        frames_.push_back(f);
      } else if ((label == 10 && script_.answerSerialNumber) || (label == 3 && script_.answerParameters)) {
        ++probes_;
        reply(label);
      } else if (label == 10 || label == 3) {
        ++probes_;
      }
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(len + 5));
    }
  }
}

}  // namespace morvane::test
