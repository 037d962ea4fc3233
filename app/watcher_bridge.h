// The folder watcher chain of an open vault, as the open routine starts it: the watcher over the
// vault folder, the batching of its events, the forwarding thread and the apply task that
// re-indexes what other programs changed and sends "vault://changed".
//
// The open routine calls start_watcher_chain once per open, after the vault is installed, and
// keeps the handle in the OpenVault; releasing the last handle stops the whole chain. The apply
// task works only while the open of `generation` is the open vault, and drops the paths found
// in `self_writes` (the program's own writes of the last 2 s).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/state.h"
#include "base/result.h"
#include "core/indexer.h"
#include "shell/app.h"

namespace velloran::app {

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
