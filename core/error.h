// Failures as values: every fallible function returns Result<T> (or Status),
// whose error side carries the message text, the operating system's error
// code when the failure came from the system, and any wrapped cause folded
// into the text as "outer: cause".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

struct Error {
  std::string message;
  // errno on POSIX, GetLastError() / Winsock codes on Windows.
  std::optional<long> code;

  const std::string& text() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// A plain failure with a message of our own.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message), std::nullopt});
}

// "outer: cause", keeping the cause's system code.
Error wrap(std::string_view outer, const Error& cause);

// A failure of the system call described by `what` ("open C:\x"), with the
// system's own text for `code`: "open C:\x: The system cannot find the file
// specified." / "open /x: no such file or directory".
Error systemError(std::string_view what, long code);

// The system's text for an error code (strerror / FormatMessageW).
std::string systemErrorText(long code);

// True when the error came from the system with one of these codes.
bool hasCode(const Error& e, long code);

}  // namespace morvane
