// A periodic timer for task loops. The first tick is due at once. A late tick (the loop body ran
// long, or the machine slept) is not made up: the next one is due a full period after the late
// tick, instead of the missed ticks firing back to back.
#pragma once

#include <stop_token>

#include "base/rt/clock.h"

namespace velloran::base::rt {

class Interval {
 public:
  explicit Interval(Clock::duration period, const Clock& clock = steady_clock());

  // Waits for the next tick; false when `stop` was requested first.
  bool tick(std::stop_token stop = {});

 private:
  const Clock& clock_;
  Clock::duration period_;
  Clock::time_point next_;
};

}  // namespace velloran::base::rt
