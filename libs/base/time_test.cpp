#include "base/time.h"

#include <gtest/gtest.h>

#include <limits>

namespace velloran::base {
namespace {

TEST(Time, Rfc3339OfEpochMilliseconds) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {999, "1970-01-01T00:00:00Z"},              // milliseconds are dropped
      {-1, "1969-12-31T23:59:59Z"},               // ... toward the past
      {-1000, "1969-12-31T23:59:59Z"},
      {-1001, "1969-12-31T23:59:58Z"},
      {1779787800000, "2026-05-26T09:30:00Z"},
      {951868799000, "2000-02-29T23:59:59Z"},     // leap day of a century leap year
      {253402300799000, "9999-12-31T23:59:59Z"},
      {253402300800000, "+10000-01-01T00:00:00Z"},
      {-62167219200000, "0000-01-01T00:00:00Z"},
      {-62167219200001, "-0001-12-31T23:59:59Z"},
      {8210298412799999, "+262143-12-31T23:59:59Z"},  // the last representable instant
      {8210298412800000, ""},
      {kMax, ""},
      {kMin, ""},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(ms_to_rfc3339(ms), text) << ms;
  EXPECT_EQ(ms_to_rfc3339_offset(1779787800123), "2026-05-26T09:30:00+00:00");
  EXPECT_EQ(ms_to_rfc3339_offset(kMax), "");
  // The calendar split itself stays defined at both ends of the range.
  for (std::int64_t ms : {kMin, kMin + 1, kMax}) {
    const UtcDateTime t = utc_from_ms(ms);
    EXPECT_TRUE(t.hour >= 0 && t.hour < 24 && t.millisecond >= 0 && t.millisecond < 1000) << ms;
  }
}

TEST(Time, CalendarRoundTrip) {
  // Every day boundary across four centuries maps back to its own day count.
  for (std::int64_t day = -146097; day <= 146097; day += 7) {
    const UtcDateTime t = utc_from_ms(day * 86'400'000 + 45'296'789);
    ASSERT_EQ(days_from_civil(t.year, t.month, t.day), day);
    ASSERT_EQ((UtcDateTime{t.year, t.month, t.day, 12, 34, 56, 789}), t);
  }
}

TEST(Time, Clocks) {
  ManualClock clock(-1);
  EXPECT_EQ(clock.now_s(), -1);  // seconds round toward the past
  clock.advance_ms(2'001);
  EXPECT_EQ(clock.now_ms(), 2'000);
  EXPECT_EQ(clock.now_s(), 2);
  clock.set_ms(5);
  EXPECT_EQ(clock.now_ms(), 5);

  const std::int64_t before = unix_ms_now();
  const std::int64_t now = system_clock().now_ms();
  EXPECT_GE(now, before);
  EXPECT_GT(now, 1'700'000'000'000);  // after November 2023
  EXPECT_LE(unix_s_now() - now / 1000, 1);
}

}  // namespace
}  // namespace velloran::base
