/*
 * Implements waiting on real time and on time moved by hand. For the manual clock, one mutex
 * guards both the time and the sleeper count, and one condition variable serves sleepers and
 * wait_for_sleepers() alike, so notifications go to all waiters.
 */
#include "base/rt/clock.h"

namespace velloran::base::rt {

Clock::time_point SteadyClock::now() const {
  return std::chrono::time_point_cast<duration>(std::chrono::steady_clock::now());
}

bool SteadyClock::sleep_until(time_point deadline, std::stop_token stop) const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // Only a stop request wakes this condition variable; the deadline ends the wait otherwise.
  return !cv.wait_until(lock, stop, deadline, [] { return false; }) && !stop.stop_requested();
}

const Clock& steady_clock() {
  static const SteadyClock clock;
  return clock;
}

Clock::time_point TestClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

bool TestClock::sleep_until(time_point deadline, std::stop_token stop) const {
  std::unique_lock lock(mu_);
  // Counted under the lock that the wait below releases, so a thread that sees this sleeper cannot
  // advance the time before it is parked.
  ++sleepers_;
  cv_.notify_all();  // wakes wait_for_sleepers()
  const bool reached = cv_.wait(lock, stop, [&] { return now_ >= deadline; });
  --sleepers_;
  return reached;
}

void TestClock::advance(duration d) {
  std::lock_guard lock(mu_);
  now_ += d;
  cv_.notify_all();
}

void TestClock::wait_for_sleepers(std::size_t n) const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return sleepers_ >= n; });
}

std::size_t TestClock::sleepers() const {
  std::lock_guard lock(mu_);
  return sleepers_;
}

}  // namespace velloran::base::rt
