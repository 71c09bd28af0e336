/*
 * Reads and writes the environment through the wide Win32 calls, converting names and values
 * between UTF-8 and UTF-16.
 */
#include "core/platform/env.h"

#include <windows.h>

#include "core/platform/win32/wide.h"

namespace morvane::platform {

using win32::narrow;
using win32::widen;

std::optional<std::string> getEnv(const std::string& name) {
  std::wstring wname = widen(name);
  DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  // A zero size with ERROR_ENVVAR_NOT_FOUND means the variable is unset. Any other zero is a
  // variable set to an empty value.
  if (n == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  // The first call counted the terminator; this one returns the length without it.
  n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return narrow(value);
}

void setEnv(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
}

std::vector<std::string> environment() {
  std::vector<std::string> env;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return env;
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) env.push_back(narrow(p));
  ::FreeEnvironmentStringsW(block);
  return env;
}

bool envNamesIgnoreCase() { return true; }

}  // namespace morvane::platform
