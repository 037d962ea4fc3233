/*
 * Takes a vault's index lock by polling: it opens the lock file, then tries and sleeps in turn
 * until it gets the lock, an error occurs or a stop is requested.
 */
#include "core/index_lock.h"

#include <condition_variable>
#include <mutex>

#include "core/vault.h"

namespace velloran::core {

base::Result<IndexLockGuard, VaultError> acquire_index_lock(const std::filesystem::path& vault,
                                                            std::stop_token stop) {
  auto data_dir = vault_data_dir(vault);
  if (!data_dir) return base::fail(data_dir.error());
  auto file = platform::FileLock::open(*data_dir / kIndexLockFileName);
  if (!file) return base::fail(VaultError::io(file.error()));

  // Waiting sleeps on a condition that only a stop request wakes early.
  std::mutex mutex;
  std::condition_variable_any wake;
  for (;;) {
    // Tried before the stop check, so a free lock is taken even when a stop was already requested.
    auto locked = file->try_lock();
    if (!locked) return base::fail(VaultError::io(locked.error()));
    if (*locked) return IndexLockGuard(std::move(*file));
    std::unique_lock lock(mutex);
    // The predicate stays false, so a spurious wake goes back to sleep.
    wake.wait_for(lock, stop, kIndexLockRetryInterval, [] { return false; });
    if (stop.stop_requested()) {
      return base::fail(VaultError::io(std::make_error_code(std::errc::operation_canceled)));
    }
  }
}

}  // namespace velloran::core
