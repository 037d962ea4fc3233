// "index.lock": serialises whole indexing passes on one vault across threads and processes.
// An exclusive lock on the file "index.lock" in the vault's data folder, taken on a fresh
// descriptor per acquisition (so it also excludes other holders in this process) and released
// when the guard goes away. The system releases it when a holder process ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>

#include "base/result.h"
#include "core/error.h"
#include "platform/file_lock.h"

namespace velloran::core {

inline constexpr const char* kIndexLockFileName = "index.lock";
// How long a waiting acquisition sleeps between attempts.
inline constexpr std::chrono::milliseconds kIndexLockRetryInterval{25};

// Proof of holding "index.lock"; destroying it unlocks and closes the file.
class IndexLockGuard {
 public:
  explicit IndexLockGuard(platform::FileLock lock) : lock_(std::move(lock)) {}

 private:
  platform::FileLock lock_;
};

// Takes the lock of the vault at `vault` (the vault folder, not its data folder), trying every
// kIndexLockRetryInterval for as long as another holder has it. Not re-entrant: a thread that
// holds the guard and asks again waits for itself forever.
// Errors: those of vault_data_dir; Io when the file cannot be opened (the data folder must
// exist: nothing is created but the file) or locked; Io "Operation canceled" when `stop` is
// requested while waiting (nothing is held then).
base::Result<IndexLockGuard, VaultError> acquire_index_lock(const std::filesystem::path& vault,
                                                            std::stop_token stop = {});

}  // namespace velloran::core
