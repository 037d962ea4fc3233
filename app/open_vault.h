// The one routine that makes a folder the open vault: data folder, manifest, index database and
// its repairs, image-name map, a scan when the index is empty, the install in AppState in place
// of any previous vault, the watcher chain, the lock-state sync task, the recent-vaults list and
// the background maintenance. The pick and create commands and the start-up's auto-open end in
// it; nothing else installs a vault.
#pragma once

#include <cstdint>
#include <filesystem>

#include "app/commands/types.h"
#include "app/ipc_error.h"
#include "app/state.h"
#include "app/watcher_bridge.h"
#include "base/result.h"
#include "shell/app.h"

namespace velloran::app {

struct OpenVaultOptions {
  // Starts the folder watcher chain once the vault is installed.
  WatcherStart start_watcher = start_watcher_chain;
};

// Opens the vault at `path` (its canonical form) and answers its status. The previous vault keeps
// serving until the new one is ready; then, under the state's write lock, its pool is closed
// (waiting for the connections in use), it is dropped and the new one installed. Errors of the
// data folder, the manifest and the database are returned and leave the previous vault open; a
// repair, the image walk, the watcher or the recent list that fails is only logged.
base::Result<VaultStatus, IpcError> open_vault(const shell::AppHandle& app, AppState& state,
                                               const std::filesystem::path& path, bool has_obsidian,
                                               const OpenVaultOptions& options = {});

// The status of an open vault: its paths without the verbatim prefix, the Obsidian flag, the note
// count and the manifest's Obsidian-import answer (none when the manifest cannot be read). The
// import is offered when the vault has ".obsidian" and no answer was given yet.
VaultStatus build_vault_status(const std::filesystem::path& root, const std::filesystem::path& data_dir,
                               bool has_obsidian, std::int32_t note_count);

// The live notes of the index, as a 32-bit count (larger counts are clamped).
base::Result<std::int32_t, core::db::SqlError> count_live_notes(const core::Pool& pool);

}  // namespace velloran::app
