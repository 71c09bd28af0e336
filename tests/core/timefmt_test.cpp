/*
 * Checks time formatting and parsing. httpDate and parseHttpDate use GMT and whole seconds, while
 * rfc3339, rfc3339Nano, logPrefix and fileStamp use the local zone. Time points come from at,
 * given Unix seconds, or from the fixed ref instant. ZoneScope sets TZ for one scope and restores
 * it, calling tzset each time so the C library rereads the zone. Tests that need a chosen zone
 * skip on Windows, and LocalFormsShape only checks that the local forms agree with each other.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "core/timefmt.h"
#include "tests/support/support.h"

namespace morvane::timefmt {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Builds a time point from whole seconds since the Unix epoch; negative values fall before 1970.
TimePoint at(long long unixSeconds) { return TimePoint(seconds(unixSeconds)); }

// 2006-01-02 15:04:05 UTC.
const TimePoint ref = sys_days(2006y / January / 2) + 15h + 4min + 5s;

// Sets TZ for its scope. POSIX only: Windows takes its zone from the
// system, so the tests that use it skip there.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
#ifndef _WIN32
    // Saves any existing TZ so the destructor can put back the exact earlier setting.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
#else
    (void)tz;
#endif
  }
  // Restores the saved TZ, or removes TZ when none was set, then calls tzset so later tests see
  // the restored zone.
  ~ZoneScope() {
#ifndef _WIN32
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
#endif
  }
  // Not copyable, so each saved value is restored by exactly one destructor.
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  // Empty when TZ was unset on entry.
  std::optional<std::string> old_;
};

// A missing time formats as the zero time, year 1, in UTC.
TEST(TimeFmt, ZeroTime) { EXPECT_EQ(rfc3339Nano(std::nullopt), "0001-01-01T00:00:00Z"); }

// Fractions of a second are dropped. Weekday and month use English three-letter names, and the day
// always has two digits.
TEST(TimeFmt, HttpDate) {
  struct Case {
    TimePoint t;
    std::string_view text;
  };
  const Case cases[] = {
      {at(784111777), "Sun, 06 Nov 1994 08:49:37 GMT"},
      {at(784111777) + 999ms, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {at(0), "Thu, 01 Jan 1970 00:00:00 GMT"},
      // Before the epoch the second is rounded down, not toward zero.
      {at(0) - 500ms, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {at(951782400), "Tue, 29 Feb 2000 00:00:00 GMT"},
      {at(4102444799), "Thu, 31 Dec 2099 23:59:59 GMT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(httpDate(c.t), c.text);
  }
}

// Three forms are accepted: the fixed GMT form, the weekday-name form with a two-digit year, and
// the asctime form with a space-padded day. Here 70 and 94 are read as 19xx and 00 as 2000.
// Another zone name, a one-digit day, trailing text, a two-digit year in the first form, an
// unknown month, a day past the month's end, or an hour or minute out of range all fail.
TEST(TimeFmt, ParseHttpDate) {
  struct Case {
    std::string_view text;
    std::optional<long long> unixSecs;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Wed Nov 16 08:49:37 1994", 784111777 + 10 * 86400},
      {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
      {"Saturday, 01-Jan-00 00:00:00 GMT", 946684800},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"", std::nullopt},
      {"garbage", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT x", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:37 GMT", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parseHttpDate(c.text);
    ASSERT_EQ(t.has_value(), c.unixSecs.has_value());
    if (t) {
      EXPECT_EQ(duration_cast<seconds>(t->time_since_epoch()).count(), *c.unixSecs);
    }
  }
}

// Dates past the clock's nanosecond range still compare right against
// any time the clock holds.
TEST(TimeFmt, ParseHttpDateFarOff) {
  auto late = parseHttpDate("Fri, 31 Dec 9999 23:59:59 GMT");
  ASSERT_TRUE(late);
  EXPECT_GT(*late, at(4102444799));
  auto early = parseHttpDate("Mon, 01 Jan 1601 00:00:00 GMT");
  ASSERT_TRUE(early);
  // The bound is 250 years of 365 days before 1970, which still falls well after 1601.
  EXPECT_LT(*early, at(-86400LL * 365 * 250));
}

// Formatting and then parsing gives back the time cut down to whole seconds, including a time
// before the epoch.
TEST(TimeFmt, HttpDateRoundTrip) {
  for (TimePoint t : {at(0), at(784111777) + 250ms, ref, at(4102444799), at(-86400 * 365)}) {
    SCOPED_TRACE(httpDate(t));
    EXPECT_EQ(parseHttpDate(httpDate(t)), floor<seconds>(t));
  }
}

// In whatever zone the machine is in, the local forms agree with each other.
TEST(TimeFmt, LocalFormsShape) {
  // Floored to whole seconds, so the checks below add fractions to a zero fraction.
  const TimePoint t = floor<seconds>(system_clock::now());
  const std::string whole = rfc3339(t);
  const std::regex rfc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");
  EXPECT_TRUE(std::regex_match(whole, rfc)) << whole;
  // With no fraction, rfc3339Nano prints no dot and matches rfc3339, which drops the fraction even
  // at 999 ms.
  EXPECT_EQ(rfc3339Nano(t), whole);
  EXPECT_EQ(rfc3339(t + 999ms), whole);
  // The fraction goes right after the seconds, trailing zeros dropped.
  EXPECT_EQ(rfc3339Nano(t + 500ms), whole.substr(0, 19) + ".5" + whole.substr(19));
  EXPECT_EQ(rfc3339Nano(t + 1ns), whole.substr(0, 19) + ".000000001" + whole.substr(19));

  // The log prefix is the same local date and time with slashes and six fraction digits, so
  // 123456789 ns shows as 123456.
  const std::string log = logPrefix(t + 123456789ns);
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.123456)"))) << log;
  std::string date = whole.substr(0, 10), time = whole.substr(11, 8);
  // Positions 4 and 7 hold the date's dashes, and the first 19 characters of the log prefix are
  // the local date and time.
  EXPECT_EQ(log.substr(0, 19), date.replace(4, 1, "/").replace(7, 1, "/") + " " + time);

  // The stamp is the date as yyyymmdd, the separator, then hhmmss, so the separator sits at
  // position 8.
  const std::string stamp = fileStamp(t, '_');
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{8}_\d{6})"))) << stamp;
  EXPECT_EQ(fileStamp(t, '-'), stamp.substr(0, 8) + "-" + stamp.substr(9));
}

TEST(TimeFmt, LocalFormsInUtc) {
  if (test::onWindows()) GTEST_SKIP() << "the zone is set through TZ, which Windows doesn't read";
  // UTC0 is a POSIX zone with no offset, so the suffix is Z and the fields match ref exactly.
  ZoneScope zone("UTC0");
  EXPECT_EQ(rfc3339Nano(ref + 123456789ns), "2006-01-02T15:04:05.123456789Z");
  EXPECT_EQ(rfc3339Nano(ref + 500ms), "2006-01-02T15:04:05.5Z");
  EXPECT_EQ(rfc3339Nano(ref + 1us), "2006-01-02T15:04:05.000001Z");
  EXPECT_EQ(rfc3339Nano(ref), "2006-01-02T15:04:05Z");
  // Half a second before the epoch shows the floored second 23:59:59 with .5 added, not a negative
  // fraction.
  EXPECT_EQ(rfc3339Nano(at(0) - 500ms), "1969-12-31T23:59:59.5Z");
  EXPECT_EQ(rfc3339(ref + 999ms), "2006-01-02T15:04:05Z");
  // Microseconds are cut, not rounded.
  EXPECT_EQ(logPrefix(ref + 123456789ns), "2006/01/02 15:04:05.123456");
  EXPECT_EQ(logPrefix(ref), "2006/01/02 15:04:05.000000");
  EXPECT_EQ(fileStamp(ref, '-'), "20060102-150405");
  EXPECT_EQ(fileStamp(ref, '_'), "20060102_150405");
}

// POSIX TZ offsets count west as positive, so UTC-01:00 is one hour east and prints as +01:00. A
// half-hour offset prints as +05:30.
TEST(TimeFmt, LocalFormsWithOffsets) {
  if (test::onWindows()) GTEST_SKIP() << "the zone is set through TZ, which Windows doesn't read";
  struct Case {
    const char* tz;
    TimePoint t;
    std::string_view rfc;
  };
  // Midsummer 2006 falls inside the CEST period of the rule, in contrast to ref in January.
  const TimePoint summer = sys_days(2006y / July / 1) + 12h;
  const Case cases[] = {
      {"UTC-01:00", ref + 500ms, "2006-01-02T16:04:05.5+01:00"},
      {"EST5", ref, "2006-01-02T10:04:05-05:00"},
      {"IST-05:30", ref, "2006-01-02T20:34:05+05:30"},
      // The offset is the one in force at t, not now.
      {"CET-1CEST,M3.5.0,M10.5.0/3", ref, "2006-01-02T16:04:05+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", summer, "2006-07-01T14:00:00+02:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    ZoneScope zone(c.tz);
    EXPECT_EQ(rfc3339Nano(c.t), c.rfc);
  }
  // The other local forms shift by the same offset but print no zone suffix.
  ZoneScope zone("UTC-01:00");
  EXPECT_EQ(rfc3339(ref), "2006-01-02T16:04:05+01:00");
  EXPECT_EQ(logPrefix(ref), "2006/01/02 16:04:05.000000");
  EXPECT_EQ(fileStamp(ref, '-'), "20060102-160405");
}

}  // namespace
}  // namespace morvane::timefmt
