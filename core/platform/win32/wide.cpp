/*
 * Converts between UTF-8 and UTF-16 in two Win32 passes, first asking for the length and then
 * filling a string of exactly that size; Handle closes its kernel handle when replaced or
 * destroyed.
 */
#include "core/platform/win32/wide.h"

#include <windows.h>

namespace morvane::platform::win32 {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

Handle& Handle::operator=(Handle&& o) noexcept {
  if (this != &o) {
    // Closes the handle held now, then takes o's; o is cleared so its destructor does not close
    // the same handle.
    reset(o.h_);
    o.h_ = nullptr;
  }
  return *this;
}

bool Handle::valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

void Handle::reset(void* h) {
  // Null and INVALID_HANDLE_VALUE both count as no handle, so neither reaches CloseHandle.
  if (valid()) ::CloseHandle(h_);
  h_ = h;
}

}  // namespace morvane::platform::win32
