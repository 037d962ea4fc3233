// Lock rules: which notes are locked, directly or through a locked folder. Locked notes never
// reach MCP clients.
//
// The two rules differ on purpose and callers see the difference: locked_note_ids matches the
// folder as a path prefix with SQLite's LIKE (ASCII letters without regard to case), while
// is_under_locked_folder compares the path's ancestors with the locked folders byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "base/result.h"
#include "core/db/pool.h"
#include "core/error.h"

namespace velloran::core {

// Ids of the alive notes that are locked themselves or lie below a locked folder.
base::Result<std::unordered_set<std::string>, VaultError> locked_note_ids(const db::Pool& pool);
// The same on a connection the caller holds (a caller never waits for a second one).
base::Result<std::unordered_set<std::string>, VaultError> locked_note_ids(db::Connection& conn);

// Whether one of the path's proper ancestor folders is a locked folder (the path itself is never
// compared).
base::Result<bool, VaultError> is_under_locked_folder(const db::Pool& pool, std::string_view path);
base::Result<bool, VaultError> is_under_locked_folder(db::Connection& conn, std::string_view path);

}  // namespace velloran::core
