/*
 * Checks times and durations against fixed strings and reads no clock, so the results do not
 * depend on the day or the zone of the machine. Parsed times are written out again to be compared,
 * so a failure there can lie in the parser or in the formatter.
 */
#include "core/time.h"

#include <gtest/gtest.h>

namespace tessaron::core {
namespace {

TEST(TimeTest, FormatsTrimNanoseconds) {
  Time t = FromUnixSeconds(1797429965);  // 2026-12-16T14:06:05Z
  EXPECT_EQ(FormatRFC3339(t), "2026-12-16T14:06:05Z");
  EXPECT_EQ(FormatRFC3339Nano(t), "2026-12-16T14:06:05Z");
  EXPECT_EQ(FormatRFC3339Nano(t + std::chrono::milliseconds(100)), "2026-12-16T14:06:05.1Z");
  EXPECT_EQ(FormatRFC3339Nano(t + std::chrono::nanoseconds(1)), "2026-12-16T14:06:05.000000001Z");
  // Needs the borrow for times before 1970, or the time of day would be negative.
  EXPECT_EQ(FormatRFC3339(FromUnixSeconds(-1)), "1969-12-31T23:59:59Z");
}

TEST(TimeTest, ParsesOffsetsIntoUtc) {
  auto t = ParseRFC3339("2026-12-16T16:06:05.25+02:00");
  ASSERT_TRUE(t.ok()) << t.error().text();
  EXPECT_EQ(FormatRFC3339Nano(*t), "2026-12-16T14:06:05.25Z");
  // The 29th passes only because 2024 is a leap year; the next test has 2025 refused.
  auto leap = ParseRFC3339("2024-02-29T00:00:00z");
  ASSERT_TRUE(leap.ok());
}

TEST(TimeTest, RefusesMalformedTimes) {
  // "2026-12-16T14:06:05" has 19 characters and fails on length alone, while "+2:00" fails because
  // an offset's hour needs two digits.
  for (const char* bad : {"", "2026-12-16", "2026-12-16T14:06:05", "2026-13-01T00:00:00Z",
                          "2025-02-29T00:00:00Z", "2026-12-16T24:00:00Z", "2026-12-16T14:06:05.Z",
                          "2026-12-16T14:06:05Z extra", "2026-12-16T14:06:05+2:00"}) {
    auto t = ParseRFC3339(bad);
    EXPECT_FALSE(t.ok()) << bad;
    if (!t.ok()) {
      // Searching backwards from position 0 can match only at the start, so this tests the prefix.
      EXPECT_EQ(t.error().text().rfind("parsing time ", 0), 0u);
    }
  }
}

TEST(TimeTest, FormatsDurationsAsHoursMinutesSeconds) {
  using namespace std::chrono;
  struct Case {
    nanoseconds d;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {nanoseconds(0), "0s"},
           {nanoseconds(3), "3ns"},
           {microseconds(2), "2\xc2\xb5s"},
           {microseconds(1500), "1.5ms"},
           {seconds(10), "10s"},
           {milliseconds(1500), "1.5s"},
           {seconds(90), "1m30s"},
           {hours(2), "2h0m0s"},
           {hours(1) + minutes(2) + seconds(3), "1h2m3s"},
           {-seconds(90), "-1m30s"},
           {nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
       }) {
    EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
  }
}

}  // namespace
}  // namespace tessaron::core
