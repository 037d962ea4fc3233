// The desktop program's application state: one writer-preferring lock over the open vault, and
// the open vault itself with everything that lives exactly as long as it is open.
//
// Readers hold the lock only while they copy out what they need (paths, shared handles); only
// opening a vault and closing it take the write lock. Lock order where two are held: the vault
// slot first, then the lock of one of its caches.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/commands/types.h"
#include "app/vector_layout_cache.h"
#include "base/rt/rwlock.h"
#include "base/rt/task.h"
#include "core/attachments.h"
#include "core/db/pool.h"
#include "core/embed_index.h"

namespace velloran::app {

// The running folder watcher of a vault; releasing it stops the watcher.
class VaultWatcher;

// What the program itself last did to a vault path: when, and what it left there (the hash of
// the text it wrote, as the index hashes it; none when it removed the file). The watcher takes
// an event on the path for its echo only while the file is still in that state, so a change
// that another program makes right after is never mistaken for one.
struct SelfWrite {
  std::chrono::steady_clock::time_point at;
  std::optional<std::string> hash;

  bool operator==(const SelfWrite&) const = default;
};

struct SelfWriteRegistry {
  std::mutex mu;
  std::map<std::string, SelfWrite> writes;
};

// The link graph command's short-lived cache. The graph is never changed once stored, so a hit
// shares it instead of copying it under the lock.
struct CachedGraph {
  std::chrono::steady_clock::time_point stored_at;
  std::shared_ptr<const GraphDataDto> data;
};

struct OpenVault {
  std::filesystem::path root;
  std::filesystem::path data_dir;
  std::filesystem::path canonical_root;
  core::db::Pool pool;
  std::shared_ptr<base::rt::RwLock<core::ImageNameMap>> image_basenames =
      std::make_shared<base::rt::RwLock<core::ImageNameMap>>();
  // Owned by the record alone; absent until attached, and when the watcher failed to start.
  std::shared_ptr<VaultWatcher> watcher;
  std::shared_ptr<SelfWriteRegistry> self_writes = std::make_shared<SelfWriteRegistry>();
  std::shared_ptr<base::rt::RwLock<std::optional<CachedGraph>>> graph_cache =
      std::make_shared<base::rt::RwLock<std::optional<CachedGraph>>>();
  std::shared_ptr<core::CentroidCache> centroid_cache = std::make_shared<core::CentroidCache>();
  std::shared_ptr<VectorLayoutCache> vector_layouts = std::make_shared<VectorLayoutCache>();
  // The lock-state sync task; absent until attached.
  std::optional<base::rt::Task<void>> sync_task;
  bool has_obsidian = false;
  // Which open this record belongs to: a watcher or sync task started for one open is attached
  // only to the record of that open, even when the same vault was opened again meanwhile.
  std::uint64_t generation = 0;

  OpenVault(std::filesystem::path root, std::filesystem::path data_dir, std::filesystem::path canonical_root,
            core::db::Pool pool, bool has_obsidian, std::uint64_t generation);
  // Aborts the sync task, then stops the watcher. Tasks and commands that hold clones of the
  // pool or the caches keep them.
  ~OpenVault();
  OpenVault(const OpenVault&) = delete;
  OpenVault& operator=(const OpenVault&) = delete;
};

// A handle: copies share one slot (the shell keeps the managed copy; tests and tasks may hold
// others).
class AppState {
 public:
  using Slot = base::rt::RwLock<std::unique_ptr<OpenVault>>;

  // The open-vault slot; empty when no vault is open.
  Slot& vault() const { return inner_->vault; }

  // A number no earlier open has had; each new OpenVault takes one.
  std::uint64_t next_generation() const { return ++inner_->generation; }

  // Stores the watcher in the open vault when that is still the open of `generation`. Otherwise
  // the watcher is released here, which stops it, and the answer is false.
  bool attach_watcher(std::uint64_t generation, std::shared_ptr<VaultWatcher> watcher) const;
  // The same for the lock-state sync task; a task that finds no place is aborted.
  bool attach_sync_task(std::uint64_t generation, base::rt::Task<void> task) const;

 private:
  struct Inner {
    Slot vault;
    std::atomic<std::uint64_t> generation{0};
  };
  std::shared_ptr<Inner> inner_ = std::make_shared<Inner>();
};

}  // namespace velloran::app
