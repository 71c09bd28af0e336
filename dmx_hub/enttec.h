// The ENTTEC DMX USB Pro widget on a serial port: its message format, the
// probes that recognise it, and DMX frames.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/platform/serial.h"

namespace morvane::dmx_hub {

// The hub's view of an open interface.
class serialDevice {
 public:
  virtual ~serialDevice() = default;
  virtual Status Close() = 0;
  virtual std::string Name() const = 0;
  // Sends one 513-byte frame (start code and channels 1 to 512); byte 0 of
  // the caller's buffer is set to 0 first.
  virtual Status WriteDMX(std::span<std::uint8_t> frame) = 0;
};

// The serial-port interface: a widget on a COM port. No lock of its own:
// the hub serialises writes; Close may race them and is safe to repeat.
class winSerial final : public serialDevice {
 public:
  winSerial(std::string name, platform::SerialPort port) : name_(std::move(name)), port_(std::move(port)) {}

  Status Close() override;
  std::string Name() const override { return name_; }
  Status WriteDMX(std::span<std::uint8_t> frame) override;

  Status writeRaw(std::span<const std::uint8_t> bytes);
  // Up to max bytes (1024 when max is 0 or less), maybe none.
  Result<std::vector<std::uint8_t>> readSome(int max);
  // Sends a message and waits up to 700 ms for a complete reply of the same
  // label.
  Status probeLabel(std::uint8_t label, std::span<const std::uint8_t> data);

 private:
  std::string name_;
  platform::SerialPort port_;
};

// 0x7E, label, length (low, high), data, 0xE7.
std::vector<std::uint8_t> enttecMessage(std::uint8_t label, std::span<const std::uint8_t> data);

// The data of the first complete message of that label in the buffer;
// noise and complete messages of other labels before it are skipped.
std::optional<std::vector<std::uint8_t>> parseEnttecResponse(std::span<const std::uint8_t> buffer, std::uint8_t label);

// Opens the port (name trimmed and upper-cased) with the widget's settings.
Result<std::unique_ptr<winSerial>> openSerial(std::string_view name, const std::string& portMapFolder);

// Opens the port and asks for the widget's serial number, then for its
// parameters; the port is kept when either is answered.
Result<std::unique_ptr<serialDevice>> openAndProbeSerial(std::string_view name, const std::string& portMapFolder);

// A port that isn't there or that another program holds: not worth
// reporting when scanning.
bool isOrdinaryPortMiss(const Error& e);

}  // namespace morvane::dmx_hub
