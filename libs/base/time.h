// Wall-clock time as Unix epoch milliseconds and seconds, an injectable clock for code whose
// tests must control "now", and RFC 3339 text of a UTC instant.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace velloran::base {

std::int64_t unix_ms_now();
std::int64_t unix_s_now();

// The source of "now" for code that stamps records; tests pass a ManualClock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_ms() const = 0;
  std::int64_t now_s() const { return floor_div(now_ms(), 1000); }

  static std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
  }
};

class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() const override { return unix_ms_now(); }
};

// The process-wide system clock.
const Clock& system_clock();

// A clock that moves only when told to. Safe to read and move from several threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t start_ms = 0) : ms_(start_ms) {}
  std::int64_t now_ms() const override { return ms_.load(); }
  void set_ms(std::int64_t ms) { ms_.store(ms); }
  void advance_ms(std::int64_t delta) { ms_.fetch_add(delta); }

 private:
  std::atomic<std::int64_t> ms_;
};

// A UTC calendar date and time of day (proleptic Gregorian calendar).
struct UtcDateTime {
  std::int64_t year;
  int month;   // 1..12
  int day;     // 1..31
  int hour;    // 0..23
  int minute;  // 0..59
  int second;  // 0..59
  int millisecond;
  bool operator==(const UtcDateTime&) const = default;
};

UtcDateTime utc_from_ms(std::int64_t ms);
// Days since 1970-01-01 of a calendar date (no range check of month and day).
std::int64_t days_from_civil(std::int64_t year, int month, int day);

// The instant as RFC 3339 text with whole seconds (milliseconds dropped toward the past), e.g.
// "2026-05-26T09:30:00Z". Years outside 0..9999 carry an explicit sign ("+10000", "-0001").
// Instants beyond years -262144..262143 give the empty text.
std::string ms_to_rfc3339(std::int64_t ms);
// The same with the offset written as "+00:00".
std::string ms_to_rfc3339_offset(std::int64_t ms);

}  // namespace velloran::base
