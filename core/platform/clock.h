// Local time: the calendar fields and UTC offset of a point in time in the
// machine's time zone.
#pragma once

#include <chrono>

namespace morvane::platform {

struct LocalTime {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  long nanos = 0;
  int offsetSeconds = 0;  // east of UTC
};

LocalTime toLocalTime(std::chrono::system_clock::time_point t);

}  // namespace morvane::platform
