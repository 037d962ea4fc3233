/*
 * Checks that the index lock excludes holders in the same process and in another one, that vaults
 * are independent, and that stops and errors come back as results. The waiting tests share a
 * pattern: hold the lock, start a second acquisition on another thread, see it still waiting after
 * kStillWaiting, then release or stop and expect it to finish within kSoonAfterRelease. The Vault
 * helper gives each test its own vault and data folder under a temporary directory.
 */
#include "core/index_lock.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

#include "base/testing/temp_dir.h"
#include "core/vault.h"
#include "platform/testing/flock_holder.h"
#include "platform/testing/scoped_env.h"

namespace velloran::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::testing::TempDir;
using Clock = std::chrono::steady_clock;

// While the lock is held, a waiter must still be waiting after this long...
constexpr auto kStillWaiting = 150ms;
// ...and must finish within this long of the release: a few retry rounds, with room for a
// loaded machine and sanitizers.
constexpr auto kSoonAfterRelease = 2s;

// tmp must stay declared before root, whose initialiser uses it.
struct Vault {
  TempDir tmp;
  platform::testing::ScopedEnv env;
  fs::path root = tmp / "vault";
  fs::path data_dir;

  Vault() {
    // The environment and the vault folder must be in place before vault_data_dir is called: it
    // depends on these variables and fails for a vault that does not exist.
    env.set("XDG_DATA_HOME", (tmp / "data").string()).set("HOME", (tmp / "home").string());
    fs::create_directory(root);
    data_dir = vault_data_dir(root).value();
    // acquire_index_lock creates no folders, so the data folder has to be made here.
    fs::create_directories(data_dir);
  }
  fs::path lock_file() const { return data_dir / kIndexLockFileName; }
};

using Acquired = base::Result<IndexLockGuard, VaultError>;

// launch::async forces a separate thread; a deferred task would not start until get(). The path
// and token are captured by value, so the task does not depend on the caller's variables.
std::future<Acquired> acquire_in_background(const fs::path& root, std::stop_token stop = {}) {
  return std::async(std::launch::async, [root, stop] { return acquire_index_lock(root, stop); });
}

// Waits for a background acquisition that should finish soon after `released`.
void expect_acquired_soon(std::future<Acquired>& waiter, Clock::time_point released) {
  // Checked before get(), which would otherwise block for as long as the waiter does.
  ASSERT_EQ(waiter.wait_for(kSoonAfterRelease), std::future_status::ready);
  auto got = waiter.get();
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_LT(Clock::now() - released, kSoonAfterRelease);
}

TEST(IndexLock, SecondHolderInTheSameProcessWaitsForTheRelease) {
  Vault v;
  // Held in an optional so that reset() can destroy the guard in the middle of the test.
  std::optional<Acquired> first = acquire_index_lock(v.root);
  ASSERT_TRUE(*first) << (*first).error().to_string();

  auto waiter = acquire_in_background(v.root);
  EXPECT_EQ(waiter.wait_for(kStillWaiting), std::future_status::timeout);

  first.reset();
  expect_acquired_soon(waiter, Clock::now());
  // The file stays, empty.
  ASSERT_TRUE(fs::exists(v.lock_file()));
  EXPECT_EQ(fs::file_size(v.lock_file()), 0u);
}

TEST(IndexLock, HolderInAnotherProcessMakesTheAcquisitionRetryUntilItEnds) {
  Vault v;
  platform::testing::FlockHolder holder(v.lock_file());
  ASSERT_TRUE(holder.spawned()) << "flock(1) from util-linux is needed (scripts/bootstrap installs it)";
  // The other process must hold the lock before the waiter starts, or the waiter could take it
  // first.
  ASSERT_TRUE(holder.wait_held()) << "flock(1) never took the lock";

  auto waiter = acquire_in_background(v.root);
  EXPECT_EQ(waiter.wait_for(kStillWaiting), std::future_status::timeout);

  holder.kill();
  expect_acquired_soon(waiter, Clock::now());
}

TEST(IndexLock, DifferentVaultsDoNotWaitOnEachOther) {
  Vault a;
  const fs::path other = a.tmp / "other";
  fs::create_directory(other);
  fs::create_directories(vault_data_dir(other).value());

  auto held = acquire_index_lock(a.root);
  ASSERT_TRUE(held);
  auto second = acquire_index_lock(other);  // would block forever if it shared the lock
  EXPECT_TRUE(second);
}

TEST(IndexLock, StopRequestEndsTheWaitHoldingNothing) {
  Vault v;
  auto held = acquire_index_lock(v.root);
  ASSERT_TRUE(held);
  std::stop_source stop;
  auto waiter = acquire_in_background(v.root, stop.get_token());
  EXPECT_EQ(waiter.wait_for(kStillWaiting), std::future_status::timeout);
  // The lock is still held here, so only the stop request can end the wait.
  stop.request_stop();
  ASSERT_EQ(waiter.wait_for(kSoonAfterRelease), std::future_status::ready);
  auto got = waiter.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "io error: Operation canceled (os error 125)");
}

TEST(IndexLock, Failures) {
  Vault v;
  // The vault no longer exists: canonicalisation fails.
  auto gone = acquire_index_lock(v.tmp / "gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "io error: No such file or directory (os error 2)");

  // The data folder is missing: the lock creates no folders.
  const fs::path fresh = v.tmp / "fresh";
  fs::create_directory(fresh);
  auto no_dir = acquire_index_lock(fresh);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().kind, VaultError::Kind::Io);
  EXPECT_FALSE(fs::exists(vault_data_dir(fresh).value()));

  // Done last, since the checks above still need vault_data_dir to succeed. The vault itself
  // exists, so the missing variables are what causes the error.
  v.env.set("XDG_DATA_HOME", std::nullopt).set("HOME", std::nullopt);
  EXPECT_EQ(acquire_index_lock(v.root).error().kind, VaultError::Kind::NoPlatformDataDir);
}

}  // namespace
}  // namespace velloran::core
