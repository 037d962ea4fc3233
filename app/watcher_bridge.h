// The folder watcher chain of an open vault, as the open routine starts it: the watcher over the
// vault folder, the batching of its events, the forwarding thread and the apply task that
// re-indexes what other programs changed and sends "vault://changed".
//
// The open routine calls start_watcher_chain once per open, after the vault is installed, and
// keeps the handle in the OpenVault; releasing the last handle stops the whole chain. The apply
// task works only while the vault it was started for is the open vault, and drops the paths
// found in `self_writes` (the program's own writes of the last 2 s).
//
// Threads: the watcher's own thread feeds the batching thread through an unbounded channel; the
// batching thread sends each batch through another unbounded channel to the forwarding thread,
// which moves it into a bounded channel of 64 that the apply task (on the runtime's blocking
// pool) reads. Neither the watcher's thread nor the batching thread ever waits for the apply task.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/state.h"
#include "app/watch_batching.h"
#include "base/result.h"
#include "base/rt/channel.h"
#include "core/indexer.h"
#include "platform/folder_watch.h"
#include "shell/app.h"

namespace velloran::app {

inline constexpr std::size_t kApplyChannelCapacity = 64;
inline constexpr std::chrono::seconds kSelfWriteWindow{2};

// The running watcher and batching thread of one vault. Releasing it sends the stop message and
// stops the watcher; the batching thread ends within one 50 ms wait and is not waited for.
class VaultWatcher {
 public:
  VaultWatcher(std::unique_ptr<platform::FolderWatcher> watcher, base::rt::Sender<WatchStop> stop);
  ~VaultWatcher();
  VaultWatcher(const VaultWatcher&) = delete;
  VaultWatcher& operator=(const VaultWatcher&) = delete;

 private:
  std::unique_ptr<platform::FolderWatcher> watcher_;
  base::rt::Sender<WatchStop> stop_;
};

// Watches `root` recursively and starts the batching thread, which sends into `batches`. On a
// failure the Io error names `root`, and `batches` is released.
base::Result<std::shared_ptr<VaultWatcher>, core::WatchPathError> start_vault_watcher(
    const std::filesystem::path& root, base::rt::Sender<core::WatchBatch> batches);

// Moves batches into the bounded apply channel until either channel closes.
void watch_forward_thread(base::rt::Receiver<core::WatchBatch> batches, base::rt::Sender<core::WatchBatch> apply);

// Drops from `batch` the echoes of the program's own writes of the last 2 s, after removing
// older entries from the registry: a path whose file under `root` still holds what the program
// left there (the text it wrote, or no file after a removal). A path that someone else changed
// since stays in the batch. Entries that matched stay, so every echo of one write is dropped.
void drop_self_writes(core::WatchBatch& batch, SelfWriteRegistry& registry, std::chrono::steady_clock::time_point now,
                      const std::filesystem::path& root);

// The re-index the apply task runs (tests pass their own).
using Reindex = std::function<base::Result<core::ReindexReport, core::VaultError>(
    const std::filesystem::path& root, const core::Pool& pool, const core::ImageNameMap& images,
    const core::WatchBatch& batch)>;

enum class ApplyStep { Next, End };

// Applies one batch to the vault at `root` when that is still the open vault (End otherwise):
// self-write filter, re-index without any lock of the application state held, then the graph
// cache is emptied and "vault://changed" sent with what the indexer reports. A re-index that
// fails on some files still sends what the rest did; one that fails whole sends nothing. Either
// failure is logged.
ApplyStep apply_watch_batch(const shell::AppHandle& app, core::WatchBatch batch, SelfWriteRegistry& self_writes,
                            const std::filesystem::path& root, const Reindex& reindex = core::reindex_paths_report);

// Receives batches until the apply channel closes or the vault is no longer the open one.
void watch_apply_task(shell::AppHandle app, base::rt::Receiver<core::WatchBatch> apply,
                      std::shared_ptr<SelfWriteRegistry> self_writes, std::filesystem::path root,
                      std::stop_token stop = {});

struct WatchTarget {
  shell::AppHandle app;             // reaches AppState and sends the events
  std::filesystem::path root;       // the vault folder as the OpenVault stores it
  std::filesystem::path data_dir;   // the vault's data folder
  std::uint64_t generation = 0;     // the open the chain belongs to (OpenVault::generation)
  std::shared_ptr<SelfWriteRegistry> self_writes;
};

// Starts the chain; the Io error when the folder cannot be watched (the vault then stays open
// without a watcher).
base::Result<std::shared_ptr<VaultWatcher>, core::WatchPathError> start_watcher_chain(const WatchTarget& target);

// What the open routine calls to start the chain (tests pass their own).
using WatcherStart =
    std::function<base::Result<std::shared_ptr<VaultWatcher>, core::WatchPathError>(const WatchTarget& target)>;

}  // namespace velloran::app
