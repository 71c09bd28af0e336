#include "core/platform/clock.h"

#include <windows.h>

namespace morvane::platform {

LocalTime toLocalTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // FILETIME counts 100 ns ticks since 1601-01-01 UTC.
  constexpr long long epochDiff = 116444736000000000LL;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  long long ticks = ns / 100 + epochDiff;
  long nanos = static_cast<long>(((ns % 1'000'000'000) + 1'000'000'000) % 1'000'000'000);
  FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  ::FileTimeToSystemTime(&ft, &utc);
  // The current zone with its daylight-saving rule for that date. (The Ex
  // form with historic rules is missing under Wine.)
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  // Both sides go through SYSTEMTIME, so their milliseconds agree and the
  // difference is the zone's offset alone.
  FILETIME lft{}, uft{};
  ::SystemTimeToFileTime(&local, &lft);
  ::SystemTimeToFileTime(&utc, &uft);
  auto value = [](const FILETIME& f) { return (static_cast<long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  int offset = static_cast<int>((value(lft) - value(uft)) / 10'000'000);
  return LocalTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, nanos, offset};
}

}  // namespace morvane::platform
