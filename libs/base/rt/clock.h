// A monotonic clock that runtime waits go through, so that tests can replace real time with a
// clock they move by hand: timer tests then never sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

namespace velloran::base::rt {

class Clock {
 public:
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Blocks until `deadline` has passed or `stop` is requested; false when stopped first.
  virtual bool sleep_until(time_point deadline, std::stop_token stop) const = 0;

  bool sleep_for(duration d, std::stop_token stop) const { return sleep_until(now() + d, stop); }
};

// The real monotonic clock (std::chrono::steady_clock).
class SteadyClock final : public Clock {
 public:
  time_point now() const override;
  bool sleep_until(time_point deadline, std::stop_token stop) const override;
};

// The process-wide real clock.
const Clock& steady_clock();

// A clock that only moves when advance() is called. Sleepers wake when time reaches their
// deadline; wait_for_sleepers() lets a test wait until a thread is parked on the clock before it
// moves time, so no step is missed.
class TestClock final : public Clock {
 public:
  time_point now() const override;
  bool sleep_until(time_point deadline, std::stop_token stop) const override;

  void advance(duration d);
  // Blocks until at least `n` threads are sleeping on this clock.
  void wait_for_sleepers(std::size_t n) const;
  std::size_t sleepers() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  time_point now_{};
  mutable std::size_t sleepers_ = 0;
};

}  // namespace velloran::base::rt
