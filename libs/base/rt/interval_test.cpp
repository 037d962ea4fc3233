#include "base/rt/interval.h"

#include <gtest/gtest.h>

#include <thread>

namespace velloran::base::rt {
namespace {

using namespace std::chrono_literals;

TEST(Interval, FirstTickAtOnceAndMissedTicksAreSkipped) {
  TestClock clock;
  const auto start = clock.now();
  auto since_start = [&] { return clock.now() - start; };
  Interval every(30s, clock);

  ASSERT_TRUE(every.tick());  // due at once
  EXPECT_EQ(since_start(), 0s);

  // On time: the next tick comes one period later.
  std::thread mover([&] {
    clock.wait_for_sleepers(1);
    clock.advance(29s);
    clock.advance(1s);
  });
  ASSERT_TRUE(every.tick());
  mover.join();
  EXPECT_EQ(since_start(), 30s);

  // The loop body ran 75 s: the late tick fires at once, and the next one is a full period
  // after it (135 s), not at 90 s or 120 s back to back.
  clock.advance(75s);
  ASSERT_TRUE(every.tick());
  EXPECT_EQ(since_start(), 105s);
  std::thread mover2([&] {
    for (int s = 105; s < 135; ++s) {
      clock.wait_for_sleepers(1);
      clock.advance(1s);
    }
  });
  ASSERT_TRUE(every.tick());
  mover2.join();
  EXPECT_EQ(since_start(), 135s);
}

TEST(Interval, StopEndsTheWait) {
  TestClock clock;
  Interval every(1h, clock);
  std::stop_source stop;
  ASSERT_TRUE(every.tick(stop.get_token()));
  std::thread stopper([&] {
    clock.wait_for_sleepers(1);
    stop.request_stop();
  });
  EXPECT_FALSE(every.tick(stop.get_token()));
  stopper.join();
  EXPECT_FALSE(every.tick(stop.get_token()));  // already stopped: no wait at all

  // The real clock honours stop requests too.
  Interval real(1h);
  std::stop_source stop2;
  ASSERT_TRUE(real.tick(stop2.get_token()));
  std::thread stopper2([&] { stop2.request_stop(); });
  EXPECT_FALSE(real.tick(stop2.get_token()));
  stopper2.join();
}

}  // namespace
}  // namespace velloran::base::rt
