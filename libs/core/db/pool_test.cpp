#include "core/db/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "core/db/test_support.h"

namespace velloran::core::db {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

Pool open_pool(const TempDir& dir, PoolOptions options = {}) {
  ConnectOptions c;
  c.file = dir.path() / "meta.db";
  auto pool = Pool::open(c, options);
  EXPECT_TRUE(pool) << pool.error().to_string();
  return std::move(*pool);
}

void wait_until(const std::function<bool()>& cond) {
  for (int i = 0; i < 5000 && !cond(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(cond());
}

TEST(Pool, OpensTheFirstConnectionAtOnce) {
  TempDir dir;
  auto pool = open_pool(dir);
  EXPECT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool.idle(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "meta.db"));

  ConnectOptions missing;
  missing.file = dir.path() / "no-such-folder" / "meta.db";
  auto failed = Pool::open(missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, 14);  // SQLITE_CANTOPEN
}

TEST(Pool, WaitersAreServedInArrivalOrder) {
  TempDir dir;
  PoolOptions o;
  o.max_connections = 2;
  auto pool = open_pool(dir, o);
  auto a = pool.acquire();
  auto b = pool.acquire();
  ASSERT_TRUE(a && b);

  constexpr int kWaiters = 6;
  std::mutex mu;
  std::vector<int> served;
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      auto conn = pool.acquire();
      ASSERT_TRUE(conn) << conn.error().to_string();
      std::lock_guard lk(mu);
      served.push_back(i);
    });
    // The next caller arrives only once this one is queued.
    wait_until([&] { return pool.waiting() == static_cast<std::size_t>(i + 1); });
  }
  EXPECT_EQ(pool.size(), 2u);  // nobody opened a third connection
  { auto release = std::move(*a); }
  for (auto& t : threads) t.join();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(Pool, TryAcquireNeverWaits) {
  TempDir dir;
  PoolOptions o;
  o.max_connections = 2;
  o.acquire_timeout = 30s;
  auto pool = open_pool(dir, o);
  auto held = pool.acquire();
  ASSERT_TRUE(held);
  auto second = pool.try_acquire();  // below the limit: a new connection
  ASSERT_TRUE(second && *second);
  auto none = pool.try_acquire();  // at the limit: nothing, at once
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  second->reset();
  auto idle = pool.try_acquire();  // the connection just given back
  ASSERT_TRUE(idle && *idle);
  EXPECT_EQ(pool.size(), 2u);
  idle->reset();
  { auto release = std::move(*held); }
  pool.close();
  auto closed = pool.try_acquire();
  ASSERT_TRUE(closed);
  EXPECT_FALSE(*closed);
}

TEST(Pool, TimesOutAndAGivenUpWaiterDoesNotBlockLaterOnes) {
  TempDir dir;
  PoolOptions o;
  o.max_connections = 1;
  o.acquire_timeout = 1s;
  auto pool = open_pool(dir, o);
  auto held = pool.acquire();
  ASSERT_TRUE(held);

  auto first = std::async(std::launch::async, [&] { return pool.acquire(); });
  wait_until([&] { return pool.waiting() == 1; });
  std::this_thread::sleep_for(500ms);
  auto second = std::async(std::launch::async, [&] { return pool.acquire(); });
  wait_until([&] { return pool.waiting() == 2; });

  auto timed_out = first.get();  // its deadline passes while the connection is still held
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().to_string(), "pool timed out while waiting for an open connection");
  { auto release = std::move(*held); }
  auto got = second.get();
  EXPECT_TRUE(got) << got.error().to_string();
}

TEST(Pool, LogsSlowAcquires) {
  TempDir dir;
  PoolOptions o;
  o.max_connections = 1;
  o.slow_acquire = 20ms;
  auto pool = open_pool(dir, o);
  base::log::CaptureLog cap;
  auto held = std::make_optional(std::move(*pool.acquire()));
  auto waiter = std::async(std::launch::async, [&] { return pool.acquire().has_value(); });
  wait_until([&] { return pool.waiting() == 1; });
  std::this_thread::sleep_for(40ms);
  held.reset();
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(cap.find("slow connection acquire", base::log::Level::Warn).size(), 1u);
}

TEST(Pool, OpensUpToTheLimitInParallel) {
  TempDir dir;
  PoolOptions o;
  o.acquire_timeout = 50ms;
  auto pool = open_pool(dir, o);
  std::vector<PooledConnection> held;
  for (int i = 0; i < 8; ++i) {
    auto c = pool.acquire();
    ASSERT_TRUE(c) << c.error().to_string();
    held.push_back(std::move(*c));
  }
  EXPECT_EQ(pool.size(), 8u);
  auto ninth = pool.acquire();
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error().kind, SqlError::Kind::PoolTimedOut);
  held.clear();
  EXPECT_EQ(pool.idle(), 8u);
}

// A returned connection wakes only the caller whose turn it is: a wake-up that goes astray
// (to a caller that already left, or to nobody while connections sit idle) strands the queue
// until the acquire timeout.
TEST(Pool, ManyCallersOnTwoConnectionsAllGetTheirTurn) {
  TempDir dir;
  PoolOptions o;
  o.max_connections = 2;
  o.acquire_timeout = 20s;
  auto pool = open_pool(dir, o);
  std::atomic<int> served{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 16; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        auto c = pool.acquire();
        if (!c) return;
        if ((*c)->query_one<std::int64_t>("SELECT 1")) ++served;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(served.load(), 1600);
  EXPECT_EQ(pool.waiting(), 0u);
  // A second connection opens only when two callers overlap, which a busy machine may never
  // schedule; either way every connection is back and idle.
  EXPECT_LE(pool.size(), 2u);
  EXPECT_EQ(pool.idle(), pool.size());
}

TEST(Pool, ClosesConnectionsPastTheirIdleAndLifetimeLimits) {
  TempDir dir;
  {
    PoolOptions o;
    o.idle_timeout = 30ms;
    auto pool = open_pool(dir, o);
    // A TEMP table lives and dies with its connection: it tells connections apart.
    ASSERT_TRUE((*pool.acquire())->execute_batch("CREATE TEMP TABLE marker (x)"));
    std::this_thread::sleep_for(60ms);
    auto conn = pool.acquire();
    ASSERT_TRUE(conn);
    EXPECT_FALSE((*conn)->query_one<int>("SELECT COUNT(*) FROM temp.marker"));
    EXPECT_EQ(pool.size(), 1u);
  }
  {
    PoolOptions o;
    o.max_lifetime = 30ms;
    auto pool = open_pool(dir, o);
    auto conn = pool.acquire();
    ASSERT_TRUE(conn);
    std::this_thread::sleep_for(60ms);
    { auto release = std::move(*conn); }
    EXPECT_EQ(pool.size(), 0u);  // returned past its lifetime: closed, not kept
  }
}

TEST(Pool, AConnectionDroppedInsideATransactionComesBackClean) {
  TempDir dir;
  PoolOptions o;
  o.max_connections = 1;
  auto pool = open_pool(dir, o);
  {
    auto conn = pool.acquire();
    ASSERT_TRUE((*conn)->execute_batch("CREATE TABLE t (x)"));
    ASSERT_TRUE((*conn)->execute_batch("BEGIN; INSERT INTO t VALUES (1);"));
  }
  auto conn = pool.acquire();
  ASSERT_TRUE(conn);
  EXPECT_FALSE((*conn)->in_transaction());
  EXPECT_EQ((*conn)->query_one<int>("SELECT COUNT(*) FROM t").value(), 0);
}

TEST(Pool, AnIdleConnectionToAReplacedFileIsNotHandedOut) {
  TempDir dir;
  auto pool = open_pool(dir);
  ASSERT_TRUE((*pool.acquire())->execute_batch("CREATE TABLE old_file (x)"));
  EXPECT_EQ(pool.idle(), 1u);
  // The database replaced by another one at the same path while the connection sat idle.
  for (const char* name : {"meta.db", "meta.db-wal", "meta.db-shm"}) std::filesystem::remove(dir.path() / name);
  {
    ConnectOptions c;
    c.file = dir.path() / "meta.db";
    auto fresh = Connection::open(c);
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(fresh->execute_batch("CREATE TABLE new_file (x)"));
  }
  auto conn = pool.acquire();
  ASSERT_TRUE(conn);
  EXPECT_TRUE((*conn)->query_one<int>("SELECT COUNT(*) FROM new_file")) << "the old file is still read";
  EXPECT_EQ(pool.size(), 1u);
}

TEST(Pool, CloseWaitsForConnectionsInUse) {
  TempDir dir;
  PoolOptions o;
  o.max_connections = 2;
  auto pool = open_pool(dir, o);
  auto in_use = pool.acquire();
  auto other = pool.acquire();
  ASSERT_TRUE(in_use && other);
  { auto release = std::move(*other); }  // one idle, one in use
  auto copy = pool;                       // every handle reaches the same pool

  auto hold = std::make_optional(std::move(*in_use));
  auto blocker = pool.acquire();  // takes the idle one, so the next caller queues
  ASSERT_TRUE(blocker);
  auto queued = std::async(std::launch::async, [&] { return copy.acquire(); });
  wait_until([&] { return pool.waiting() == 1; });

  std::atomic<bool> closed{false};
  std::thread closer([&] {
    copy.close();
    closed = true;
  });
  auto refused = queued.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SqlError::Kind::PoolClosed);
  EXPECT_TRUE(pool.is_closed());
  // Connections handed out still work until they are given back.
  EXPECT_EQ((*hold)->query_one<int>("SELECT 1").value(), 1);
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(closed);
  hold.reset();
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(closed);
  { auto release = std::move(*blocker); }
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_EQ(pool.acquire().error().kind, SqlError::Kind::PoolClosed);
  // Every connection is closed: the write-ahead log was checkpointed away with the last one.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "meta.db-wal"));
}

TEST(Pool, TwoPoolsOnOneFileSeeEachOthersWrites) {
  TempDir dir;
  auto a = open_pool(dir);
  auto b = open_pool(dir);
  ASSERT_TRUE((*a.acquire())->execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (42);"));
  EXPECT_EQ((*b.acquire())->query_one<int>("SELECT x FROM t").value(), 42);
}

}  // namespace
}  // namespace velloran::core::db
