#include "app/watcher_bridge.h"

namespace velloran::app {

// Until the folder watcher is part of the build, no vault is watched: changes made by other
// programs reach the index through scans only.
base::Result<std::shared_ptr<VaultWatcher>, core::WatchPathError> start_watcher_chain(const WatchTarget& target) {
  return base::fail(core::WatchPathError{core::WatchPathError::Kind::Io, target.root.string(),
                                         "folder watcher: not part of this build"});
}

}  // namespace velloran::app
