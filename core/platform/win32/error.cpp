/*
 * Turns a Windows error code into the system's message text, converted to UTF-8.
 */
#include <windows.h>

#include "core/error.h"
#include "core/platform/win32/wide.h"

namespace morvane {

std::string systemErrorText(long code) {
  wchar_t* buf = nullptr;
  DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  // When no message exists, the text names the code as an unsigned number.
  if (n == 0 || !buf) return "Windows error " + std::to_string(static_cast<unsigned long>(code));
  // The text is copied before LocalFree releases the system's buffer, and the line breaks and
  // blanks the system appends are then trimmed.
  std::wstring text(buf, n);
  ::LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return platform::win32::narrow(text);
}

}  // namespace morvane
