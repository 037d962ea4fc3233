// What the MCP tools that change the vault share: bringing the index up to date after a
// change on disk, replacing a note's text while keeping the replaced text as a version, the
// file steps (exclusive create, move into the trash) and the check that a folder argument
// names a folder a tool may touch.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/index_lock.h"
#include "core/indexer.h"
#include "core/move_journal.h"
#include "mcp/note_access.h"

namespace velloran::mcp {

// Re-indexes the batch's paths (-32603 "reindex: {}"), then, on a server with a model, embeds up
// to 256 pending chunks under "index.lock".
ToolResult<void> reindex_after_write(const McpServer& server, const core::WatchBatch& batch);
// The same for a tool that holds "index.lock" from its checks through its file step: the
// re-index runs under that hold, so no other writer sees the files changed and the index not;
// the lock is released before the embedding, which takes it again.
ToolResult<void> reindex_after_write(const McpServer& server, const core::WatchBatch& batch, core::IndexLockGuard held);

// A move of a note or folder made through `move` (the file step) under `held`: recorded as
// pending in the index first, so that a process killed before the index follows leaves a record
// the next start settles (core::settle_interrupted_move); then the re-index of the batch, the
// record cleared, the lock released and the embedding, as reindex_after_write. A failed file step
// clears the record and is returned as it is.
ToolResult<void> move_and_reindex(const McpServer& server, const core::PendingMove& pending,
                                  const std::function<ToolResult<void>()>& move, const core::WatchBatch& batch,
                                  core::IndexLockGuard held);

// "index.lock" for a tool that reads a note and writes it back: held from the read to the
// re-index, it keeps another writer, in this process or another, from changing the note in
// between, so no acknowledged change is lost. -32603 "index lock: {}".
ToolResult<core::IndexLockGuard> hold_index_lock(const McpServer& server);

// Replaces the note's whole text while the caller holds `held` (taken before it read
// `previous`): the replaced text goes into the note's history first, so that it survives
// whatever happens to the process after the file changed; then the file is replaced through a
// temporary file and a rename (the only copy is never truncated), the note re-indexed, the lock
// released and the new chunks embedded. A path through a link is refused; a link, a folder or a
// read-only file at the path is never replaced ("write {}: {}"). A failed history step is only
// logged, unless `quiet_history`.
ToolResult<void> write_note_with_history(const McpServer& server, const NotePath& note, std::string_view new_text,
                                         const std::optional<std::string>& previous, core::IndexLockGuard held,
                                         bool quiet_history = false);

// -32603 "{what}: {operating-system error text}".
ToolError os_failure(std::string_view what, const std::error_code& ec);

// Writes a new file that must not exist yet (O_EXCL); a partly written file is removed.
base::Result<void, std::error_code> create_exclusive(const std::filesystem::path& path, std::string_view bytes);

// The file a note of this id has in the trash.
std::filesystem::path trash_file(const std::filesystem::path& vault_root, std::string_view note_id);

// A folder argument checked once: its canonical form (trimmed, leading "/" gone, NFC, empty and
// "." segments dropped, no trailing "/"), so the index rows found under it are exactly the notes
// the file operations reach, and where it lies on disk. Hidden folders (the trash, the data
// folder) and paths through a link are refused, quoting `given`.
struct FolderPath {
  std::string canonical;
  core::VaultEntry entry;
};
ToolResult<FolderPath> check_folder_path(const McpServer& server, std::string_view given);

}  // namespace velloran::mcp
