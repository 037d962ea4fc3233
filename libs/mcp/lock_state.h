// Locks that arrive in the vault's "state.json" while the server runs (recorded on another
// machine and brought by a sync service, or written by the desktop program) hold from the next
// tool call on: each call first compares the file with the one last applied, by its metadata, and
// applies it to the index when it changed. The file itself is left to the desktop program.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "mcp/note_access.h"

namespace velloran::mcp {

// What identifies one version of the lock state on disk: the state folder and "state.json" (a
// save replaces the file, so its inode changes; a conflict copy changes the folder).
struct LockStateStamp {
  bool folder = false;
  std::int64_t folder_mtime_ns = 0;
  bool file = false;
  std::uint64_t file_inode = 0;
  std::int64_t file_mtime_ns = 0;
  std::int64_t file_size = 0;

  bool operator==(const LockStateStamp&) const = default;
};

struct LockStateWatch {
  std::mutex mu;  // held while a changed state is applied: no call passes before it is
  std::optional<LockStateStamp> applied;
};

// Applies the vault's lock state to the index when it changed since it was last applied (and on
// the first call). -32603 "lock state: {}" when that fails: a lock that could not be applied
// could let a locked note out, so the call is refused and the next one tries again.
ToolResult<void> refresh_lock_state(const McpServer& server);

}  // namespace velloran::mcp
