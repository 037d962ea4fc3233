#include "base/time.h"

#include <chrono>

#include <fmt/format.h>

namespace velloran::base {
namespace {

constexpr std::int64_t kMinYear = -262144;
constexpr std::int64_t kMaxYear = 262143;

std::string rfc3339(std::int64_t ms, const char* offset) {
  // Whole days of the supported years stay far inside the 64-bit range, so only the day count
  // needs a bound; checking it first also keeps the arithmetic below from overflowing.
  static const std::int64_t min_day = days_from_civil(kMinYear, 1, 1);
  static const std::int64_t max_day = days_from_civil(kMaxYear, 12, 31);
  const std::int64_t day = Clock::floor_div(ms, 86'400'000);
  if (day < min_day || day > max_day) return {};
  const UtcDateTime t = utc_from_ms(ms);
  const std::string year =
      t.year >= 0 && t.year <= 9999 ? fmt::format("{:04}", t.year) : fmt::format("{:+05}", t.year);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}{}", year, t.month, t.day, t.hour, t.minute,
                     t.second, offset);
}

}  // namespace

std::int64_t unix_ms_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t unix_s_now() { return Clock::floor_div(unix_ms_now(), 1000); }

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

// Howard Hinnant's civil-from-days and days-from-civil algorithms, on 64-bit integers.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = Clock::floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

UtcDateTime utc_from_ms(std::int64_t ms) {
  // Split with the remainder first: days * 86'400'000 would overflow near the ends of the range.
  std::int64_t days = ms / 86'400'000;
  std::int64_t in_day = ms % 86'400'000;
  if (in_day < 0) {
    in_day += 86'400'000;
    days -= 1;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = Clock::floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2);
  return UtcDateTime{year,
                     month,
                     day,
                     static_cast<int>(in_day / 3'600'000),
                     static_cast<int>(in_day / 60'000 % 60),
                     static_cast<int>(in_day / 1000 % 60),
                     static_cast<int>(in_day % 1000)};
}

std::string ms_to_rfc3339(std::int64_t ms) { return rfc3339(ms, "Z"); }
std::string ms_to_rfc3339_offset(std::int64_t ms) { return rfc3339(ms, "+00:00"); }

}  // namespace velloran::base
