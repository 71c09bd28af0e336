/*
 * Maps COM-style port names to Linux serial devices and opens one as an exclusive, raw 57600 baud
 * 8N1 port with no flow control. A name COMn resolves first to a link named comn in the port-map
 * folder, and otherwise to the nth USB adapter in a sorted listing. The descriptor is kept in an
 * atomic handle that close and the move operations swap to -1, so only one caller ever closes it.
 * read and write poll against fixed deadlines and return the number of bytes moved rather than
 * blocking without limit.
 */
#include "core/platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>

#include "core/paths.h"
#include "core/platform/fs.h"
#include "core/text.h"

namespace morvane::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A pause longer than this after data has arrived ends a read.
constexpr milliseconds interByteTimeout{35};
// How long a read waits for its first byte.
constexpr milliseconds readTimeout{240};
// The whole time a write may take before it returns short.
constexpr milliseconds writeTimeout{800};

// "COM12" -> 12; 0 when the name is not COM and a number.
int comNumber(std::string_view name) {
  // The prefix match ignores case: "com3" gives 3, while "COM", "COM3x" and "COMx" give 0.
  if (name.size() < 4 || !text::equalFold(name.substr(0, 3), "COM")) return 0;
  int n = 0;
  auto r = std::from_chars(name.data() + 3, name.data() + name.size(), n);
  return r.ec == std::errc{} && r.ptr == name.data() + name.size() ? n : 0;
}

// The USB serial adapters in a stable order: by-id links by name; else
// ttyUSB then ttyACM devices by number.
std::vector<std::string> adapters() {
  std::vector<std::string> found;
  // by-id names stay the same when an adapter is replugged, so when any exist they are used alone,
  // sorted by path.
  if (auto ids = listDir("/dev/serial/by-id")) {
    for (const auto& e : *ids) found.push_back("/dev/serial/by-id/" + e.name);
    std::ranges::sort(found);
    if (!found.empty()) return found;
  }
  auto dev = listDir("/dev");
  if (!dev) return found;
  for (std::string_view prefix : {"ttyUSB", "ttyACM"}) {
    std::vector<std::pair<int, std::string>> numbered;
    for (const auto& e : *dev) {
      if (!e.name.starts_with(prefix)) continue;
      int n = -1;
      // A name with no number leaves n at -1, so it sorts first; all ttyUSB devices come before
      // any ttyACM one.
      std::from_chars(e.name.data() + prefix.size(), e.name.data() + e.name.size(), n);
      numbered.emplace_back(n, "/dev/" + e.name);
    }
    std::ranges::sort(numbered);
    for (auto& [n, path] : numbered) found.push_back(std::move(path));
  }
  return found;
}

int fd(std::intptr_t h) { return static_cast<int>(h); }

}  // namespace

std::string portDevice(std::string_view name, const std::string& portMapFolder) {
  const int n = comNumber(name);
  // COM0, negative numbers and names that are not COM give an empty path, which open reports as
  // ENOENT.
  if (n < 1) return {};
  std::string link = paths::join(portMapFolder, "com" + std::to_string(n));
  // COM2 becomes the entry "com2" in the port-map folder when it exists; otherwise it is the
  // second adapter found.
  if (!portMapFolder.empty() && linkStatus(link)) return link;
  auto found = adapters();
  return static_cast<std::size_t>(n) <= found.size() ? found[static_cast<std::size_t>(n) - 1] : std::string();
}

SerialPort::SerialPort(SerialPort&& other) noexcept : handle_(other.handle_.exchange(-1)) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = other.handle_.exchange(-1);
  }
  return *this;
}

SerialPort::~SerialPort() { (void)close(); }

Result<SerialPort> SerialPort::open(std::string_view name, const std::string& portMapFolder) {
  const std::string device = portDevice(name, portMapFolder);
  if (device.empty()) return std::unexpected(systemError("open " + std::string(name), ENOENT));
  // Non-blocking, so the open does not wait for modem lines and the reads and writes below wait
  // through poll instead; O_NOCTTY keeps the device from becoming our controlling terminal.
  int f = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (f < 0) return std::unexpected(systemError("open " + device, errno));
  // The port owns the descriptor from here on, so each early return below closes it. A lock held
  // by another opener is reported as EBUSY, which isPortMiss counts as a miss, and TIOCEXCL also
  // refuses further opens of the terminal.
  SerialPort port(f);
  // Exclusive, like a Windows COM port: a second opener is turned away.
  if (::flock(f, LOCK_EX | LOCK_NB) != 0)
    return std::unexpected(systemError("open " + device, errno == EWOULDBLOCK ? EBUSY : errno));
  ::ioctl(f, TIOCEXCL);

  termios tio{};
  if (::tcgetattr(f, &tio) != 0) return std::unexpected(systemError("tcgetattr " + device, errno));
  ::cfmakeraw(&tio);
  // Eight data bits, no parity, one stop bit, and neither hardware nor software flow control.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With VMIN and VTIME at 0, read returns at once with whatever is there, and all the timing
  // comes from poll.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, B57600);
  ::cfsetospeed(&tio, B57600);
  if (::tcsetattr(f, TCSANOW, &tio) != 0) return std::unexpected(systemError("tcsetattr " + device, errno));
  // Bytes left over from an earlier user of the port are dropped.
  port.purgeAll();
  return port;
}

void SerialPort::purgeAll() {
  if (isOpen()) ::tcflush(fd(handle_), TCIOFLUSH);
}

// Discards both the input and the output queue, just as purgeAll does.
void SerialPort::purgeQueues() { purgeAll(); }

Result<std::size_t> SerialPort::write(std::span<const std::uint8_t> bytes) {
  const int f = fd(handle_);
  if (f < 0) return std::unexpected(systemError("write", EBADF));
  const auto deadline = Clock::now() + writeTimeout;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(f, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // EAGAIN means the output buffer is full, so the loop waits for room until the deadline.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return std::unexpected(systemError("write", errno));
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;  // the time is up: a short write
    pollfd p{f, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
  return done;
}

// If the first byte comes after 100 ms and a gap over 35 ms follows, the bytes so far are
// returned; with nothing at all within 240 ms the result is 0, which is not an error.
Result<std::size_t> SerialPort::read(std::span<std::uint8_t> buffer) {
  const int f = fd(handle_);
  if (f < 0) return std::unexpected(systemError("read", EBADF));
  const auto deadline = Clock::now() + readTimeout;
  std::size_t got = 0;
  while (got < buffer.size()) {
    auto now = Clock::now();
    if (now >= deadline) break;
    // Before the first byte the whole time counts; after it, a pause
    // between bytes ends the read.
    auto wait = std::chrono::duration_cast<milliseconds>(deadline - now);
    if (got > 0) wait = std::min(wait, interByteTimeout);
    pollfd p{f, POLLIN, 0};
    // The extra millisecond keeps a remainder that truncates to 0 ms from making poll return at
    // once again and again.
    int r = ::poll(&p, 1, static_cast<int>(wait.count()) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(systemError("read", errno));
    if (r == 0) {
      // With no bytes yet, the loop goes round until the deadline check ends it.
      if (got > 0) break;
      continue;
    }
    ssize_t n = ::read(f, buffer.data() + got, buffer.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      // The device went away (a pty whose other end closed reads EIO).
      if (got > 0) break;
      // End of file, which carries no errno, is reported as EIO.
      return std::unexpected(systemError("read", n == 0 ? EIO : errno));
    }
  }
  return got;
}

bool SerialPort::isOpen() const { return handle_ >= 0; }

Status SerialPort::close() {
  // Swapping the handle for -1 first makes a second close, or a close after a move, return success
  // without touching any descriptor.
  std::intptr_t h = handle_.exchange(-1);
  if (h < 0) return {};
  // EINTR is treated as closed, since the descriptor is given up either way.
  if (::close(fd(h)) != 0 && errno != EINTR) return std::unexpected(systemError("close", errno));
  return {};
}

// True for errors meaning the port is missing, forbidden or in use; an error with no code is never
// a miss.
bool isPortMiss(const Error& e) {
  if (!e.code) return false;
  switch (*e.code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case EBUSY:
      return true;
    default:
      return false;
  }
}

}  // namespace morvane::platform
