/*
 * Splits a time point into local calendar fields with localtime_r, and carries the part below a
 * second in nanoseconds.
 */
#include "core/platform/clock.h"

#include <ctime>

namespace morvane::platform {

LocalTime toLocalTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
  long frac = static_cast<long>(ns % 1'000'000'000);
  // Division truncates toward zero, so times before 1970 leave a negative remainder; borrowing a
  // second keeps frac in [0, 1e9). For example, -1.5 s becomes secs -2 and frac 500000000.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     frac,       static_cast<int>(tm.tm_gmtoff)};
}

}  // namespace morvane::platform
