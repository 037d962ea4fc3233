// Moves of notes and folders that survive the process making them: the move is recorded in the
// index ("pending_move" in `app_meta`) before the file moves and cleared once the index has
// followed, so that a process killed in between leaves a record that the next start settles: the
// file moved, and the rows follow it; or it did not, and the record goes. For a process that has
// no folder watcher to notice the move for it (the MCP server).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/db.h"
#include "core/error.h"
#include "core/index_lock.h"

namespace velloran::core {

struct PendingMove {
  std::string from;  // vault paths (NFC): a note, or a folder with everything below it
  std::string to;
  bool folder = false;

  bool operator==(const PendingMove&) const = default;
};

// Records the move about to be made; the caller holds "index.lock" until end_move.
base::Result<void, VaultError> begin_move(const Pool& pool, const PendingMove& move);
// Clears the record once the index holds the move (or the move failed).
base::Result<void, VaultError> end_move(const Pool& pool);

struct SettledMove {
  PendingMove move;
  bool finished = false;  // the file had moved and the rows followed; else the record was dropped

  bool operator==(const SettledMove&) const = default;
};

// Settles a move that a process recorded and did not end: when the source is gone and the target
// is there, the alive rows at (or below) the source move to the target, keeping their ids, stars,
// locks and history; otherwise nothing had moved. Nothing when no move is recorded. The caller
// holds "index.lock".
base::Result<std::optional<SettledMove>, VaultError> settle_interrupted_move(const std::filesystem::path& vault_root,
                                                                             const Pool& pool,
                                                                             const IndexLockGuard& held);

}  // namespace velloran::core
