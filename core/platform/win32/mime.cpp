/*
 * Looks a file extension up in HKEY_CLASSES_ROOT and returns its Content Type value, or empty when
 * there is none.
 */
#include "core/platform/mime.h"

#include <windows.h>

#include "core/platform/win32/wide.h"

namespace morvane::platform {

std::string systemMediaType(std::string_view ext) {
  if (ext.empty()) return {};
  wchar_t value[256];
  // The size is in bytes. A value longer than the buffer fails the call and gives empty.
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_CLASSES_ROOT, win32::widen(ext).c_str(), L"Content Type", RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS)
    return {};
  return win32::narrow(value);
}

}  // namespace morvane::platform
