/*
 * Covers a task's life on fixed and elastic pools: its result or failure, abort before, during and
 * after the run, and the end of the pool or owner while tasks remain. Latches, channels and the
 * manual clock bring tasks to a known point before the test acts, and join() then shows how each
 * one ended.
 */
#include "base/rt/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

#include "base/rt/channel.h"
#include "base/rt/clock.h"
#include "base/rt/interval.h"

#include <fmt/format.h>

namespace velloran::base::rt {
namespace {

using namespace std::chrono_literals;

TEST(Pool, RunsTasksAndReportsTheirEnd) {
  ThreadPool pool(ThreadPool::fixed(2));
  auto value = pool.spawn([] { return 42; });
  auto with_token = pool.spawn([](std::stop_token st) { return st.stop_possible(); });
  std::atomic<int> ran = 0;
  auto nothing = pool.spawn([&] { ++ran; });
  // The quotes in the message check that to_string() escapes it.
  auto panic = pool.spawn([]() -> int { throw std::runtime_error("disk \"gone\""); });
  // An int carries no text, so the description has no message part.
  auto odd_panic = pool.spawn([] { throw 7; });

  EXPECT_EQ(value.join().value(), 42);
  EXPECT_TRUE(with_token.join().value());
  EXPECT_TRUE(nothing.join().has_value());
  EXPECT_EQ(ran, 1);

  const auto p = panic.join();
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().to_string(), fmt::format("task {} panicked with message \"disk \\\"gone\\\"\"", panic.id()));
  EXPECT_FALSE(p.error().is_cancelled());
  EXPECT_EQ(odd_panic.join().error().to_string(), fmt::format("task {} panicked", odd_panic.id()));
}

TEST(Pool, AbortStopsATaskAtItsNextWait) {
  ThreadPool pool(ThreadPool::fixed(2));
  TestClock clock;
  std::atomic<int> ticks = 0;
  // After the abort tick() returns false and the body returns normally; finish() still records a
  // cancellation because a stop was requested.
  auto loop = pool.spawn([&](std::stop_token st) {
    Interval every(30s, clock);
    while (every.tick(st)) ++ticks;
  });
  clock.wait_for_sleepers(1);  // the first tick came at once, the second is pending
  EXPECT_EQ(ticks, 1);
  loop.abort();
  const auto r = loop.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), fmt::format("task {} was cancelled", loop.id()));
  EXPECT_EQ(ticks, 1);

  // Aborting a finished task changes nothing.
  auto done = pool.spawn([] { return 5; });
  while (!done.is_finished()) std::this_thread::yield();
  // abort() requests no stop once the task is finished, so the stored 5 remains.
  done.abort();
  EXPECT_EQ(done.join().value(), 5);
}

TEST(Pool, TaskAbortedBeforeItStartsNeverRuns) {
  ThreadPool pool(ThreadPool::fixed(1));
  auto [release_tx, release_rx] = unbounded_channel<int>();
  // Keeps the only worker busy, so the next task stays queued until a message arrives.
  auto blocker = pool.spawn([rx = std::move(release_rx)]() mutable { return rx.recv().value(); });
  std::atomic<bool> ran = false;
  auto queued = pool.spawn([&] { ran = true; });
  queued.abort();
  // The abort only marks the queued task; it ends when the worker reaches it and start() refuses.
  // The blocker must therefore be released before queued is joined.
  ASSERT_TRUE(release_tx.send(3).has_value());
  EXPECT_EQ(blocker.join().value(), 3);
  EXPECT_TRUE(queued.join().error().is_cancelled());
  EXPECT_FALSE(ran);
}

TEST(Pool, ElasticPoolGrowsForBlockingWorkAndShrinksWhenIdle) {
  ThreadPool pool(ThreadPool::elastic(4, 20ms));
  EXPECT_EQ(pool.thread_count(), 0u);
  // Four jobs that can only finish together prove four threads ran at once.
  std::latch all_in(4);
  std::vector<Task<void>> jobs;
  for (int i = 0; i < 4; ++i) jobs.push_back(pool.spawn([&] { all_in.arrive_and_wait(); }));
  for (auto& j : jobs) EXPECT_TRUE(j.join().has_value());
  EXPECT_LE(pool.thread_count(), 4u);
  // Polls for at least 2.5 s in total before giving up, far longer than the 20 ms keep-alive, so a
  // slow machine does not fail the test.
  for (int i = 0; i < 500 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pool.thread_count(), 0u);
  EXPECT_EQ(pool.spawn([] { return 1; }).join().value(), 1);  // and grows again
}

TEST(Pool, DroppingThePoolCancelsQueuedAndRunningTasks) {
  // The handles are declared outside the block to outlive the pool; they share the task state, so
  // joining still works afterwards.
  Task<void> running;
  Task<int> queued;
  std::atomic<bool> queued_ran = false;
  {
    ThreadPool pool(ThreadPool::fixed(1));
    std::latch started(1);
    running = pool.spawn([&](std::stop_token st) {
      started.count_down();
      steady_clock().sleep_for(1h, st);
    });
    queued = pool.spawn([&] {
      queued_ran = true;
      return 1;
    });
    // Without this wait the first job might still be queued when the pool goes, and the running
    // case would not be tested.
    started.wait();
  }
  EXPECT_TRUE(running.join().error().is_cancelled());
  EXPECT_TRUE(queued.join().error().is_cancelled());
  EXPECT_FALSE(queued_ran);
}

TEST(Pool, AbortOnDropEndsTheTaskWithItsOwner) {
  Runtime rt(1, 2);
  Task<void> observer;
  {
    AbortOnDrop<void> owned(rt.spawn_blocking([](std::stop_token st) { steady_clock().sleep_for(1h, st); }));
    // A second handle to the same task; it does not keep the task running, but can join it after
    // the owner has aborted it.
    observer = owned.task();
  }
  EXPECT_TRUE(observer.join().error().is_cancelled());
}

}  // namespace
}  // namespace velloran::base::rt
