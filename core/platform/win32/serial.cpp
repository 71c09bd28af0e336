// COM ports through kernel32's serial functions, looked up by name at run
// time; the structures are laid out by hand as the system defines them.
#include "core/platform/serial.h"

#include <windows.h>

#include "core/platform/win32/wide.h"

namespace morvane::platform {
namespace {

// DCB as GetCommState and SetCommState take it: 28 bytes, little-endian.
struct dcb {
  // open sets this to sizeof state before the first GetCommState call.
  std::uint32_t DCBlength;
  std::uint32_t BaudRate;
  std::uint32_t Flags;  // bit 0: fBinary; the rest off: no parity check, no flow control
  std::uint16_t WReserved;
  std::uint16_t XonLim;
  std::uint16_t XoffLim;
  std::uint8_t ByteSize;
  std::uint8_t Parity;
  std::uint8_t StopBits;
  std::int8_t XonChar;
  std::int8_t XoffChar;
  std::int8_t ErrorChar;
  std::int8_t EofChar;
  std::int8_t EvtChar;
  std::uint16_t WReserved1;
};
// Guards the hand-made layout: any padding here would make the system read and write the wrong
// bytes.
static_assert(sizeof(dcb) == 28);

// COMMTIMEOUTS field for field, in milliseconds; a zero multiplier keeps a total timeout from
// growing with the length of the transfer.
struct commTimeouts {
  std::uint32_t ReadIntervalTimeout;
  std::uint32_t ReadTotalTimeoutMultiplier;
  std::uint32_t ReadTotalTimeoutConstant;
  std::uint32_t WriteTotalTimeoutMultiplier;
  std::uint32_t WriteTotalTimeoutConstant;
};
static_assert(sizeof(commTimeouts) == 20);

// Entry points filled in by kernel32(); complete is true only when every one was found, and open
// refuses to start otherwise.
struct Kernel32 {
  HANDLE(WINAPI* CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) = nullptr;
  BOOL(WINAPI* SetupComm)(HANDLE, DWORD, DWORD) = nullptr;
  BOOL(WINAPI* PurgeComm)(HANDLE, DWORD) = nullptr;
  BOOL(WINAPI* GetCommState)(HANDLE, dcb*) = nullptr;
  BOOL(WINAPI* SetCommState)(HANDLE, dcb*) = nullptr;
  BOOL(WINAPI* SetCommTimeouts)(HANDLE, commTimeouts*) = nullptr;
  BOOL(WINAPI* WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) = nullptr;
  BOOL(WINAPI* ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) = nullptr;
  BOOL(WINAPI* CloseHandle)(HANDLE) = nullptr;
  bool complete = false;
};

const Kernel32& kernel32() {
  // A function-local static, so the lookups run once, on first use, and every later call shares
  // the same table.
  static const Kernel32 k = [] {
    Kernel32 r;
    HMODULE dll = ::GetModuleHandleW(L"kernel32.dll");
    // Without the module every pointer stays null and complete stays false.
    if (!dll) return r;
    auto find = [&](auto& fn, const char* name) {
      fn =
          reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
      return fn != nullptr;
    };
    // Bitwise & rather than && so that every lookup runs even after one has failed.
    r.complete = find(r.CreateFileW, "CreateFileW") & find(r.SetupComm, "SetupComm") & find(r.PurgeComm, "PurgeComm") &
                 find(r.GetCommState, "GetCommState") & find(r.SetCommState, "SetCommState") &
                 find(r.SetCommTimeouts, "SetCommTimeouts") & find(r.WriteFile, "WriteFile") &
                 find(r.ReadFile, "ReadFile") & find(r.CloseHandle, "CloseHandle");
    return r;
  }();
  return k;
}

// A call's result as an error: none when it succeeded; "<op> mislykkedes"
// without an error code; else "<op>: <system text>", with the code kept.
Status windowsCallOK(BOOL result, DWORD lastError, const char* op) {
  // The result alone decides success; lastError is only looked at on failure, and 0 there means
  // the system gave no code.
  if (result) return {};
  if (lastError == 0) return fail(std::string(op) + " mislykkedes");
  return std::unexpected(systemError(op, static_cast<long>(lastError)));
}

// Sentinel for no handle; isOpen and close treat 0 as closed too.
constexpr std::intptr_t closed = -1;

HANDLE handleOf(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

// Win32 device-namespace path, so "COM3" becomes \\.\COM3; the port map folder plays no part here.
std::string portDevice(std::string_view name, const std::string&) { return "\\\\.\\" + std::string(name); }

// exchange leaves the source closed, so its destructor closes nothing.
SerialPort::SerialPort(SerialPort&& other) noexcept : handle_(other.handle_.exchange(closed)) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  // Any port this object already holds is closed first, and its close error dropped, before it
  // takes over the other's handle.
  if (this != &other) {
    (void)close();
    handle_ = other.handle_.exchange(closed);
  }
  return *this;
}

SerialPort::~SerialPort() { (void)close(); }

Result<SerialPort> SerialPort::open(std::string_view name, const std::string& portMapFolder) {
  const Kernel32& k = kernel32();
  // Checked before any pointer in the table is called, since some of them may be null.
  if (!k.complete) return fail("kernel32.dll mangler serielle funktioner");
  const std::string path = portDevice(name, portMapFolder);
  // A NUL inside the path would cut the wide C string short and open some other device.
  if (path.find('\0') != std::string::npos) return fail("invalid argument");
  std::wstring wpath = win32::widen(path);
  // Share mode 0 asks for exclusive access, so a port open elsewhere fails with a sharing
  // violation, which isPortMiss counts as a miss.
  HANDLE h = k.CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    // The code itself is the error, so that a missing or busy port is
    // recognised as an ordinary miss.
    if (err != 0) return std::unexpected(Error{systemErrorText(static_cast<long>(err)), static_cast<long>(err)});
    return fail("CreateFileW mislykkedes");
  }
  // Wrapped before configuring, so every early return below closes the handle through the
  // destructor.
  SerialPort port(reinterpret_cast<std::intptr_t>(h));
  // Asks the driver for 4096-byte input and output queues.
  k.SetupComm(h, 4096, 4096);
  // Drops anything left queued on the port before the settings change.
  port.purgeAll();

  dcb state{};
  state.DCBlength = sizeof state;
  // Read first so the fields not set below keep the driver's values.
  BOOL ok = k.GetCommState(h, &state);
  if (auto s = windowsCallOK(ok, ok ? 0 : ::GetLastError(), "GetCommState"); !s) return std::unexpected(s.error());
  // 57600 baud, 8 data bits, no parity (0) and one stop bit (0), binary mode with flow control
  // off; XON and XOFF get the usual DC1 and DC3 codes.
  state.BaudRate = 57600;
  state.Flags = 1;
  state.ByteSize = 8;
  state.Parity = 0;
  state.StopBits = 0;
  state.XonChar = 0x11;
  state.XoffChar = 0x13;
  ok = k.SetCommState(h, &state);
  if (auto s = windowsCallOK(ok, ok ? 0 : ::GetLastError(), "SetCommState"); !s) return std::unexpected(s.error());
  // A read returns once 35 ms pass between bytes or 240 ms in all, possibly with fewer bytes than
  // asked; a write is limited to 800 ms. Zero multipliers keep both totals fixed whatever the
  // length.
  commTimeouts t{35, 0, 240, 0, 800};
  ok = k.SetCommTimeouts(h, &t);
  if (auto s = windowsCallOK(ok, ok ? 0 : ::GetLastError(), "SetCommTimeouts"); !s) return std::unexpected(s.error());
  return port;
}

void SerialPort::purgeAll() {
  // 0x0F is all four purge flags, aborting pending reads and writes and clearing both queues;
  // purgeQueues' 0x0C only clears the two queues.
  if (isOpen()) kernel32().PurgeComm(handleOf(handle_), 0x0F);
}

void SerialPort::purgeQueues() {
  if (isOpen()) kernel32().PurgeComm(handleOf(handle_), 0x0C);
}

Result<std::size_t> SerialPort::write(std::span<const std::uint8_t> bytes) {
  DWORD written = 0;
  // Synchronous: blocks until the driver is done or the write timeout set in open ends it, and
  // returns the count the driver reports.
  BOOL ok = kernel32().WriteFile(handleOf(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  if (auto s = windowsCallOK(ok, ok ? 0 : ::GetLastError(), "WriteFile"); !s) return std::unexpected(s.error());
  return written;
}

Result<std::size_t> SerialPort::read(std::span<std::uint8_t> buffer) {
  DWORD got = 0;
  // Success with 0 bytes means the read timeout from open ran out, not end of stream.
  BOOL ok = kernel32().ReadFile(handleOf(handle_), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr);
  if (auto s = windowsCallOK(ok, ok ? 0 : ::GetLastError(), "ReadFile"); !s) return std::unexpected(s.error());
  return got;
}

bool SerialPort::isOpen() const {
  // Read once so both tests see the same value.
  std::intptr_t h = handle_;
  return h != closed && h != 0;
}

Status SerialPort::close() {
  // exchange marks the port closed before closing, so a second close finds closed and returns
  // success instead of closing the handle again.
  std::intptr_t h = handle_.exchange(closed);
  if (h == closed || h == 0) return {};
  BOOL ok = kernel32().CloseHandle(handleOf(h));
  return windowsCallOK(ok, ok ? 0 : ::GetLastError(), "CloseHandle");
}

bool isPortMiss(const Error& e) {
  // Errors without a system code, such as the fixed-text failures, never count.
  if (!e.code) return false;
  switch (*e.code) {
    // The codes open passes on from CreateFileW for a port that is absent, refused or already held
    // by another process.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return true;
    default:
      return false;
  }
}

}  // namespace morvane::platform
