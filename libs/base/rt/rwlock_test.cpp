#include "base/rt/rwlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velloran::base::rt {
namespace {

TEST(RwLock, WaitingWriterBlocksNewReaders) {
  SharedMutex mu;
  std::mutex order_mu;
  std::string order;
  auto record = [&](char c) {
    std::lock_guard lock(order_mu);
    order += c;
  };

  mu.lock_shared();  // the first reader holds the lock
  std::thread writer([&] {
    std::unique_lock lock(mu);
    record('W');
  });
  while (mu.waiting_writers() == 0) std::this_thread::yield();

  // A reader-preferring lock (glibc's std::shared_mutex) would let this reader in.
  EXPECT_FALSE(mu.try_lock_shared());
  EXPECT_FALSE(mu.try_lock());
  std::thread late_reader([&] {
    std::shared_lock lock(mu);
    record('R');
  });

  mu.unlock_shared();
  writer.join();
  late_reader.join();
  EXPECT_EQ(order, "WR");
  EXPECT_TRUE(mu.try_lock());
  mu.unlock();
}

TEST(RwLock, ReadersShareAndWritersExclude) {
  RwLock<std::pair<long, long>> value(0, 0);
  // Two readers inside at the same time.
  {
    std::latch both(2);
    std::thread a([&] {
      auto r = value.read();
      both.arrive_and_wait();
    });
    std::thread b([&] {
      auto r = value.read();
      both.arrive_and_wait();
    });
    a.join();
    b.join();
  }
  // Writers keep the pair equal; readers must never see it torn.
  std::atomic<bool> torn = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto w = value.write();
        ++w->first;
        ++w->second;
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto r = value.read();
        if (r->first != r->second) torn = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(value.read()->first, 8000);
}

}  // namespace
}  // namespace velloran::base::rt
