/*
 * Builds and reads ENTTEC-framed messages and wraps a platform serial port as the hub's
 * serialDevice. openAndProbeSerial opens a port and keeps it only if the widget answers a probe:
 * probeLabel writes a message and gathers read bytes until parseEnttecResponse finds a complete
 * reply of the same label or 700 ms pass. WriteDMX wraps a 513-byte frame in a send-DMX message
 * written through writeRaw, which treats a short write as an error.
 */
#include "dmx_hub/enttec.h"

#include <cctype>
#include <chrono>

#include "core/text.h"

namespace morvane::dmx_hub {
namespace {

constexpr std::uint8_t startByte = 0x7E;
constexpr std::uint8_t endByte = 0xE7;
constexpr std::uint8_t labelSendDmx = 6;
constexpr std::uint8_t labelSerialNumber = 10;
constexpr std::uint8_t labelParameters = 3;
constexpr std::size_t frameSize = 513;

}  // namespace

// The length goes low byte first. For example, a 513-byte frame (0x0201) gives length bytes 0x01
// then 0x02 and a 518-byte message.
std::vector<std::uint8_t> enttecMessage(std::uint8_t label, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> msg;
  msg.reserve(data.size() + 5);
  msg.push_back(startByte);
  msg.push_back(label);
  msg.push_back(static_cast<std::uint8_t>(data.size() & 0xFF));
  msg.push_back(static_cast<std::uint8_t>((data.size() >> 8) & 0xFF));
  msg.insert(msg.end(), data.begin(), data.end());
  msg.push_back(endByte);
  return msg;
}

std::optional<std::vector<std::uint8_t>> parseEnttecResponse(std::span<const std::uint8_t> buf, std::uint8_t label) {
  std::size_t i = 0;
  // 5 bytes is the smallest message: start, label, two length bytes and end, with no data.
  while (i + 5 <= buf.size()) {
    if (buf[i] != startByte) {
      ++i;
      continue;
    }
    // For example, bytes 7E 0A 02 00 11 22 E7 give n = 2 and end = 6. buf[6] is E7, so with label
    // 0x0A the data {11, 22} is returned.
    const std::size_t n = buf[i + 2] | (static_cast<std::size_t>(buf[i + 3]) << 8);
    const std::size_t end = i + 4 + n;
    // Not complete yet, or not a message after all: try the next byte.
    if (end >= buf.size() || buf[end] != endByte) {
      ++i;
      continue;
    }
    if (buf[i + 1] == label)
      return std::vector<std::uint8_t>(buf.begin() + static_cast<std::ptrdiff_t>(i + 4),
                                       buf.begin() + static_cast<std::ptrdiff_t>(end));
    // A whole message of another label is skipped in one step rather than byte by byte.
    i = end + 1;
  }
  return std::nullopt;
}

Status winSerial::Close() { return port_.close(); }

Status winSerial::writeRaw(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  if (!port_.isOpen()) return fail("COM-porten er lukket");
  auto written = port_.write(bytes);
  if (!written) return std::unexpected(written.error());
  // A partial write counts as failure, and the message reports the byte counts.
  if (*written != bytes.size())
    return fail("kort COM-skrivning: " + std::to_string(*written) + " af " + std::to_string(bytes.size()) + " bytes");
  return {};
}

Result<std::vector<std::uint8_t>> winSerial::readSome(int max) {
  // Sized to max, then shrunk to what was read, which may be 0.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(max <= 0 ? 1024 : max));
  auto n = port_.read(buf);
  if (!n) return std::unexpected(n.error());
  buf.resize(*n);
  return buf;
}

Status winSerial::WriteDMX(std::span<std::uint8_t> frame) {
  if (frame.size() != frameSize) return fail("ugyldig DMX-frame: " + std::to_string(frame.size()) + " bytes");
  // Sets the start code in the caller's buffer, which is why the span isn't const.
  frame[0] = 0;
  return writeRaw(enttecMessage(labelSendDmx, frame));
}

Status winSerial::probeLabel(std::uint8_t label, std::span<const std::uint8_t> data) {
  port_.purgeQueues();
  if (auto s = writeRaw(enttecMessage(label, data)); !s) return s;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
  std::vector<std::uint8_t> received;
  received.reserve(128);
  // Bytes accumulate across reads so a reply split over several reads is still found. An empty
  // read just loops, while a read error ends the probe.
  while (std::chrono::steady_clock::now() < deadline) {
    auto bytes = readSome(128);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->empty()) continue;
    received.insert(received.end(), bytes->begin(), bytes->end());
    if (parseEnttecResponse(received, label)) return {};
  }
  return fail("no reply");
}

Result<std::unique_ptr<winSerial>> openSerial(std::string_view name, const std::string& portMapFolder) {
  std::string upper(text::trimSpace(name));
  // Upper-cased here too, so Name() matches the scan's candidate names.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto port = platform::SerialPort::open(upper, portMapFolder);
  if (!port) return std::unexpected(port.error());
  return std::make_unique<winSerial>(std::move(upper), std::move(*port));
}

Result<std::unique_ptr<serialDevice>> openAndProbeSerial(std::string_view name, const std::string& portMapFolder) {
  auto port = openSerial(name, portMapFolder);
  if (!port) return std::unexpected(port.error());
  // Tried only if the serial-number probe (with no data) gets no reply; the port is closed when
  // both fail.
  static constexpr std::uint8_t noUserConfig[] = {0x00, 0x00};
  if (!(*port)->probeLabel(labelSerialNumber, {}) && !(*port)->probeLabel(labelParameters, noUserConfig)) {
    (void)(*port)->Close();
    return fail("porten svarede ikke som en ENTTEC DMX USB Pro");
  }
  return std::unique_ptr<serialDevice>(std::move(*port));
}

bool isOrdinaryPortMiss(const Error& e) { return platform::isPortMiss(e); }

}  // namespace morvane::dmx_hub
