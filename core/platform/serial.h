// Serial ports by their Windows names (COM1 ... COM64), opened with the
// settings of an ENTTEC DMX USB Pro widget: 57600 baud, 8 data bits, no
// parity, one stop bit, binary, no flow control; 4096-byte queues. A read
// returns once 35 ms pass between two bytes or 240 ms in all, possibly with
// nothing; a write that hasn't finished after 800 ms stops short.
//
// Windows: kernel32's serial functions, looked up by name at run time, on
// "\\.\COMn". Linux: termios on the device the port map names (see
// portDevice); the port is opened exclusively.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace morvane::platform {

class SerialPort {
 public:
  SerialPort() = default;
  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  // Opens the port named like "COM3" (already trimmed and upper-cased).
  // portMapFolder: the folder of Linux's port map; ignored on Windows.
  // Errors carry the system's code, so that isPortMiss can judge them.
  static Result<SerialPort> open(std::string_view name, const std::string& portMapFolder);

  // Drops what is queued: both directions, and on Windows with abort
  // (PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR = 0x0F).
  void purgeAll();
  // Drops queued bytes without aborting (PURGE_TXCLEAR | PURGE_RXCLEAR = 0x0C).
  void purgeQueues();

  // One write call: the count written, which may be short at the time-out.
  Result<std::size_t> write(std::span<const std::uint8_t> bytes);
  // One read call bounded by the time-outs: the count read, maybe 0.
  Result<std::size_t> read(std::span<std::uint8_t> buffer);

  bool isOpen() const;
  // Closes the port; safe to call again, and from a second thread while
  // another uses it (the handle is taken out in one atomic step).
  Status close();

 private:
  explicit SerialPort(std::intptr_t handle) : handle_(handle) {}
  std::atomic<std::intptr_t> handle_ = -1;  // a descriptor, or a HANDLE; -1 when closed
};

// True when the error means the port isn't there or another program holds
// it: Windows codes 2, 3, 5 and 32; on Linux a missing device, a busy one,
// or one we may not open.
bool isPortMiss(const Error& e);

// Linux: the device behind a COM name. A link "comN" (lower case) in
// portMapFolder wins; otherwise the USB serial adapters in a stable order
// (/dev/serial/by-id/*, else /dev/ttyUSB* and /dev/ttyACM*) are COM1,
// COM2, ... Empty when the name has no device. Windows: "\\.\" + name.
std::string portDevice(std::string_view name, const std::string& portMapFolder);

}  // namespace morvane::platform
