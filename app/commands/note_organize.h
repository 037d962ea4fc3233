// Routines that the trash, folder and note-organising commands share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/ipc_error.h"
#include "app/state.h"
#include "base/result.h"
#include "core/db/pool.h"
#include "core/state_sync.h"

namespace velloran::app::commands {

// Moves the note's file (when it is there) to ".trash/<id>.md", marks the old path as the
// program's own write and marks the row, its chunks and its derived rows deleted. The caller has
// resolved `vault_path` as the note's current path.
base::Result<void, IpcError> soft_delete_note(AppState& state, const std::filesystem::path& vault_root,
                                              const core::db::Pool& pool, std::string_view id,
                                              std::string_view vault_path);

// Records a lock change in "state.json"; a failure is only logged (WARN "state_sync:
// record_change failed"), since the index already holds the change. The caller holds
// core::SharedStateLock of the vault across its index change and this call.
void record_lock(const std::filesystem::path& vault_root, std::string_view key, bool locked, bool is_folder,
                 std::int64_t ts);

// Moves the "state.json" entries of renamed notes to their new paths (core::move_note_lock_entries)
// with the current time; a failure is only logged, as for record_lock. The caller holds
// core::SharedStateLock of the vault across the rows' move and this call.
void record_lock_moves(const std::filesystem::path& vault_root, const std::vector<core::NoteLockMove>& moves);

}  // namespace velloran::app::commands
