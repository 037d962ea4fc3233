#include "base/rt/interval.h"

namespace velloran::base::rt {
namespace {

// A real sleep always overshoots a little; only a tick later than this counts as missed.
constexpr Clock::duration kLateAfter = std::chrono::milliseconds(5);

}  // namespace

Interval::Interval(Clock::duration period, const Clock& clock)
    : clock_(clock), period_(period), next_(clock.now()) {}

bool Interval::tick(std::stop_token stop) {
  if (stop.stop_requested()) return false;
  if (!clock_.sleep_until(next_, stop)) return false;
  const Clock::time_point now = clock_.now();
  next_ = (now - next_ > kLateAfter ? now : next_) + period_;
  return true;
}

}  // namespace velloran::base::rt
