/*
 * Formats time points as RFC 3339, log-line, file-name and HTTP date strings, and parses the three
 * HTTP date forms back. The local forms take their fields and UTC offset from
 * platform::toLocalTime, while httpDate splits the time point's own count with std::chrono
 * calendar types and labels the result GMT. Parsing runs a fresh Scanner over each form in turn
 * and hands the fields of the first full match to make, which checks them and clamps dates the
 * clock cannot hold.
 */
#include "core/timefmt.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "core/platform/clock.h"

namespace morvane::timefmt {
namespace {

using namespace std::chrono;

constexpr std::array<const char*, 7> weekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Shared by the RFC 3339 and log formats, which differ only in the date separator and the
// character between date and time.
std::string dateTime(const platform::LocalTime& t, char dateSep, char between) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%c%02d%c%02d%c%02d:%02d:%02d", t.year, dateSep, t.month, dateSep, t.day, between,
                t.hour, t.minute, t.second);
  return buf;
}

// Whole minutes only, any leftover seconds dropped: 3600 gives "+01:00", -19800 gives "-05:30",
// and exactly 0 gives "Z".
std::string offset(int secs) {
  if (secs == 0) return "Z";
  char sign = secs < 0 ? '-' : '+';
  int m = std::abs(secs) / 60;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, m / 60, m % 60);
  return buf;
}

}  // namespace

std::string rfc3339Nano(std::optional<TimePoint> t) {
  // An empty optional prints as the zero time of year 1.
  if (!t) return "0001-01-01T00:00:00Z";
  auto lt = platform::toLocalTime(*t);
  std::string s = dateTime(lt, '-', 'T');
  if (lt.nanos != 0) {
    char frac[32];
    std::snprintf(frac, sizeof frac, ".%09ld", lt.nanos);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    s += f;
  }
  return s + offset(lt.offsetSeconds);
}

std::string rfc3339(TimePoint t) {
  auto lt = platform::toLocalTime(t);
  return dateTime(lt, '-', 'T') + offset(lt.offsetSeconds);
}

std::string logPrefix(TimePoint t) {
  auto lt = platform::toLocalTime(t);
  char buf[32];
  // Microseconds, always six digits, after a date with slashes and a space before the time.
  std::snprintf(buf, sizeof buf, ".%06ld", lt.nanos / 1000);
  return dateTime(lt, '/', ' ') + buf;
}

// Digits only, e.g. YYYYMMDD, separator, hhmmss, so the stamps sort in time order.
std::string fileStamp(TimePoint t, char separator) {
  auto lt = platform::toLocalTime(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%c%02d%02d%02d", lt.year, lt.month, lt.day, separator, lt.hour, lt.minute,
                lt.second);
  return buf;
}

std::string httpDate(TimePoint t) {
  auto secs = floor<seconds>(t);
  auto days = floor<std::chrono::days>(secs);
  year_month_day ymd{days};
  // secs - days is never negative because both are floored, so hms holds the time of day.
  hh_mm_ss hms{secs - days};
  weekday wd{days};
  char buf[40];
  // c_encoding counts from 0 on Sunday, matching weekdays; months are 1-based, hence the - 1.
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", weekdays[wd.c_encoding()],
                static_cast<unsigned>(ymd.day()), months[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

namespace {

// A small cursor over the date text; every read fails once anything is off.
struct Scanner {
  std::string_view s;
  bool ok = true;

  // Once ok is false every later call fails, so a form is tested by reading it straight through
  // and checking ok once at the end.
  bool lit(std::string_view l) {
    if (!ok || s.substr(0, l.size()) != l) return ok = false;
    s.remove_prefix(l.size());
    return true;
  }
  // Reads only up to maxDigits digits, so the value never overflows int; fewer than minDigits
  // fails.
  int num(std::size_t minDigits, std::size_t maxDigits) {
    std::size_t n = 0;
    while (n < maxDigits && n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    if (!ok || n < minDigits) {
      ok = false;
      return 0;
    }
    int v = 0;
    std::from_chars(s.data(), s.data() + n, v);
    s.remove_prefix(n);
    return v;
  }
  // Month names match case-sensitively, three letters as in the table.
  int month() {
    for (std::size_t i = 0; i < months.size(); ++i)
      if (s.substr(0, 3) == months[i]) {
        s.remove_prefix(3);
        return static_cast<int>(i) + 1;
      }
    ok = false;
    return 0;
  }
  // Skips the weekday name without checking it against the day.
  void skipWord() {
    while (!s.empty() && s.front() != ',' && s.front() != ' ') s.remove_prefix(1);
  }
};

std::optional<TimePoint> make(int y, int mo, int d, int h, int mi, int sec) {
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // seconds may be 60 for a leap second; ymd.ok() rejects days such as 31 Nov.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  // In seconds first: the nanosecond clock spans only 1677..2262, and a
  // date outside it, sent in a request header, must not overflow. Such a
  // date is earlier or later than any time the clock holds, so the clock's
  // ends stand in for it and comparisons still come out right.
  seconds s = sys_days(ymd).time_since_epoch() + hours(h) + minutes(mi) + seconds(sec);
  if (s >= floor<seconds>(TimePoint::max().time_since_epoch())) return TimePoint::max();
  if (s <= ceil<seconds>(TimePoint::min().time_since_epoch())) return TimePoint::min();
  return TimePoint(s);
}

}  // namespace

std::optional<TimePoint> parseHttpDate(std::string_view text) {
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  {
    // Each form starts over from the whole text; the first one that consumes all of it wins.
    Scanner c{text};
    c.skipWord();
    c.lit(", ");
    int d = c.num(2, 2);
    c.lit(" ");
    int mo = c.month();
    c.lit(" ");
    int y = c.num(4, 4);
    c.lit(" ");
    int h = c.num(2, 2);
    c.lit(":");
    int mi = c.num(2, 2);
    c.lit(":");
    int sec = c.num(2, 2);
    c.lit(" GMT");
    if (c.ok && c.s.empty()) return make(y, mo, d, h, mi, sec);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  {
    Scanner c{text};
    c.skipWord();
    c.lit(", ");
    int d = c.num(2, 2);
    c.lit("-");
    int mo = c.month();
    c.lit("-");
    int y = c.num(2, 2);
    c.lit(" ");
    int h = c.num(2, 2);
    c.lit(":");
    int mi = c.num(2, 2);
    c.lit(":");
    int sec = c.num(2, 2);
    c.lit(" GMT");
    // Two-digit years: 69..99 are 1900s, the rest 2000s.
    if (c.ok && c.s.empty()) return make(y >= 69 ? 1900 + y : 2000 + y, mo, d, h, mi, sec);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  {
    Scanner c{text};
    c.skipWord();
    c.lit(" ");
    int mo = c.month();
    c.lit(" ");
    // asctime pads a one-digit day with a space, so a second space is allowed before it.
    if (c.ok && !c.s.empty() && c.s.front() == ' ') c.s.remove_prefix(1);
    int d = c.num(1, 2);
    c.lit(" ");
    int h = c.num(2, 2);
    c.lit(":");
    int mi = c.num(2, 2);
    c.lit(":");
    int sec = c.num(2, 2);
    c.lit(" ");
    int y = c.num(4, 4);
    if (c.ok && c.s.empty()) return make(y, mo, d, h, mi, sec);
  }
  // Text that fits none of the three forms, or a date make rejects, gives no time.
  return std::nullopt;
}

}  // namespace morvane::timefmt
