/*
 * Ties background work to one particular open of a vault. A watcher or sync task is stored only if
 * the slot still holds the record with its generation; otherwise it is let go or aborted.
 */
#include "app/state.h"

namespace velloran::app {

OpenVault::OpenVault(std::filesystem::path root_, std::filesystem::path data_dir_,
                     std::filesystem::path canonical_root_, core::db::Pool pool_, bool has_obsidian_,
                     std::uint64_t generation_)
    : root(std::move(root_)),
      data_dir(std::move(data_dir_)),
      canonical_root(std::move(canonical_root_)),
      pool(std::move(pool_)),
      has_obsidian(has_obsidian_),
      generation(generation_) {}

OpenVault::~OpenVault() {
  if (sync_task) sync_task->abort();
  // Done in the body, while the pool and caches, destroyed after it, still exist.
  watcher.reset();
}

bool AppState::attach_watcher(std::uint64_t generation, std::shared_ptr<VaultWatcher> watcher) const {
  {
    auto slot = vault().write();
    // If a vault opened as 1 is reopened as 2, a late watcher for 1 is refused.
    if (*slot && (*slot)->generation == generation) {
      (*slot)->watcher = std::move(watcher);
      return true;
    }
  }
  // Released outside the lock: stopping a watcher may wait for its threads.
  watcher.reset();
  return false;
}

bool AppState::attach_sync_task(std::uint64_t generation, base::rt::Task<void> task) const {
  auto slot = vault().write();
  if (*slot && (*slot)->generation == generation) {
    if ((*slot)->sync_task) (*slot)->sync_task->abort();
    (*slot)->sync_task = std::move(task);
    return true;
  }
  task.abort();
  return false;
}

}  // namespace velloran::app
