// Time texts: RFC 3339 in local time, the log line prefix, the stamps of
// file names, and HTTP dates.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::timefmt {

using TimePoint = std::chrono::system_clock::time_point;

// "2006-01-02T15:04:05.123456789+01:00" in local time, trailing zeros of the
// fraction dropped (no fraction when it is zero), "Z" when the offset is 0.
// nullopt (the zero time) is "0001-01-01T00:00:00Z".
std::string rfc3339Nano(std::optional<TimePoint> t);

// The same without a fraction: "2006-01-02T15:04:05+01:00".
std::string rfc3339(TimePoint t);

// "2006/01/02 15:04:05.000000", local time, as log lines begin.
std::string logPrefix(TimePoint t);

// "20060102-150405" or "20060102_150405", local time, for file names.
std::string fileStamp(TimePoint t, char separator);

// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string httpDate(TimePoint t);

// Reads an HTTP date in any of the three forms HTTP/1.1 allows (IMF-fixdate,
// RFC 850, asctime); nullopt when it is none of them.
std::optional<TimePoint> parseHttpDate(std::string_view s);

}  // namespace morvane::timefmt
