#include "app/state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/rt/pool.h"
#include "base/testing/temp_dir.h"
#include "core/db.h"

namespace velloran::app {
namespace {

// Stands for a running watcher: `stopped` turns true when the last handle is released.
struct WatcherProbe {
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);

  std::shared_ptr<VaultWatcher> handle() const {
    auto owner = std::shared_ptr<void>(nullptr, [s = stopped](void*) { *s = true; });
    return std::shared_ptr<VaultWatcher>(owner, nullptr);
  }
};

class AppStateTest : public ::testing::Test {
 protected:
  // Installs a fresh record for the vault folder, as an open does, and returns its generation.
  std::uint64_t open() {
    auto pool = core::open_db(dir_.path());
    EXPECT_TRUE(pool.has_value());
    const std::uint64_t generation = state_.next_generation();
    auto record = std::make_unique<OpenVault>(dir_.path(), dir_.path(), dir_.path(), *pool, false, generation);
    std::unique_ptr<OpenVault> old;
    {
      auto slot = state_.vault().write();
      old = std::exchange(*slot, std::move(record));
    }
    return generation;
  }

  // A task that runs until it is aborted, like the lock-state sync loop.
  base::rt::Task<void> endless_task() {
    return runtime_.spawn([](std::stop_token st) {
      while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }

  base::testing::TempDir dir_;
  base::rt::Runtime runtime_{2, 2};
  AppState state_;
};

TEST_F(AppStateTest, WatcherAndSyncTaskAttachOnlyToTheirOwnOpen) {
  const auto first = open();
  // The same vault opened again before the first open attached anything.
  const auto second = open();
  ASSERT_NE(first, second);

  WatcherProbe stale, current;
  EXPECT_FALSE(state_.attach_watcher(first, stale.handle()));
  EXPECT_TRUE(*stale.stopped) << "a watcher that finds no place is stopped";
  EXPECT_TRUE(state_.attach_watcher(second, current.handle()));
  EXPECT_FALSE(*current.stopped);

  auto stale_task = endless_task();
  EXPECT_FALSE(state_.attach_sync_task(first, stale_task));
  EXPECT_TRUE(stale_task.join().error().is_cancelled());

  auto task = endless_task();
  EXPECT_TRUE(state_.attach_sync_task(second, task));
  EXPECT_FALSE(task.is_finished());

  // Closing drops the record: its sync task is aborted and its watcher stopped.
  state_.vault().write()->reset();
  EXPECT_TRUE(task.join().error().is_cancelled());
  EXPECT_TRUE(*current.stopped);

  WatcherProbe late;
  EXPECT_FALSE(state_.attach_watcher(second, late.handle()));
  EXPECT_TRUE(*late.stopped);
}

TEST_F(AppStateTest, ReopenGivesFreshCachesAndRegistry) {
  open();
  std::shared_ptr<SelfWriteRegistry> old_writes;
  std::shared_ptr<core::CentroidCache> old_centroids;
  {
    auto slot = state_.vault().read();
    old_writes = (*slot)->self_writes;
    old_centroids = (*slot)->centroid_cache;
    std::lock_guard lock(old_writes->mu);
    old_writes->writes["a.md"] = SelfWrite{std::chrono::steady_clock::now(), std::nullopt};
  }
  open();
  auto slot = state_.vault().read();
  EXPECT_NE((*slot)->self_writes, old_writes);
  EXPECT_TRUE((*slot)->self_writes->writes.empty());
  EXPECT_NE((*slot)->centroid_cache, old_centroids);
  EXPECT_FALSE((*slot)->graph_cache->read()->has_value());
  // Holders of the old handles keep them alive.
  EXPECT_EQ(old_writes->writes.size(), 1u);
}

}  // namespace
}  // namespace velloran::app
