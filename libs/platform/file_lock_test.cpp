/*
 * Checks locking within one process, where two FileLock objects on the same path exclude each
 * other because each opens its own descriptor. The tests cover refusal, transfer by move, waiting,
 * and what open does to the file. To release a lock early, they move it into an object whose scope
 * then ends.
 */
#include "platform/file_lock.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace velloran::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileLock, ExcludesASecondDescriptorOfTheSameProcess) {
  base::testing::TempDir tmp;
  const fs::path path = tmp.path() / "x.lock";
  auto first = FileLock::open(path);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->try_lock(), true);
  {
    auto second = FileLock::open(path);
    ASSERT_TRUE(second);
    // A busy lock is a successful result holding false, so the value is compared and not just the
    // success.
    EXPECT_EQ(second->try_lock(), false);
    EXPECT_FALSE(second->locked());
  }
  // Moving the lock keeps it held; dropping the moved-to object releases it.
  {
    FileLock moved = std::move(*first);
    EXPECT_TRUE(moved.locked());
    auto third = FileLock::open(path);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->try_lock(), false);
  }
  auto fourth = FileLock::open(path);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->try_lock(), true);
}

TEST(FileLock, LockWaitsForTheHolderToRelease) {
  base::testing::TempDir tmp;
  const fs::path path = tmp.path() / "x.lock";
  auto first = FileLock::open(path);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->try_lock(), true);
  std::atomic<bool> taken = false;
  std::thread waiter([&] {
    auto second = FileLock::open(path);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->lock());
    taken = true;
  });
  // The pause gives the waiter time to reach lock(). A waiter that starts late also leaves taken
  // false, so slowness cannot fail the next check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken);
  { FileLock released = std::move(*first); }
  waiter.join();
  EXPECT_TRUE(taken);
}

TEST(FileLock, OpenTruncatesAndCreatesNoFolders) {
  base::testing::TempDir tmp;
  const fs::path path = tmp.path() / "x.lock";
  std::ofstream(path) << "stale";
  ASSERT_TRUE(FileLock::open(path));
  EXPECT_EQ(fs::file_size(path), 0u);

  auto missing = FileLock::open(tmp.path() / "no" / "x.lock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace velloran::platform
