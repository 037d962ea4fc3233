// What the MCP tools that change the vault share: bringing the index up to date after a
// change on disk, replacing a note's text while keeping the replaced text as a version, the
// file steps (exclusive create, move into the trash, existence by the note's on-disk name) and
// the check that a folder argument names a folder a tool may touch.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/indexer.h"
#include "mcp/note_access.h"

namespace velloran::mcp {

// Re-indexes the batch's paths (-32603 "reindex: {}"), then, on a server with a model, embeds up
// to 256 pending chunks under "index.lock".
ToolResult<void> reindex_after_write(const McpServer& server, const core::WatchBatch& batch);

// Replaces the note's whole text (through a temporary file and a rename, so the only copy is
// never truncated), re-indexes it and offers `previous` to the note's history. The version is
// offered even when the re-index fails; that failure is then the answer.
ToolResult<void> write_note_with_history(const McpServer& server, std::string_view given, std::string_view new_text,
                                         const std::optional<std::string>& previous);

// The file a canonical note path names: the path itself, or the entry of its folder whose
// name has the same NFC form.
std::filesystem::path note_file_on_disk(const std::filesystem::path& vault_root, std::string_view canonical);

// Whether anything (a link included) stands at the canonical path or under another
// normalisation form of its last name.
bool anything_at(const std::filesystem::path& vault_root, std::string_view canonical);

// -32603 "{what}: {operating-system error text}".
ToolError os_failure(std::string_view what, const std::error_code& ec);

// Writes a new file that must not exist yet (O_EXCL); a partly written file is removed.
base::Result<void, std::error_code> create_exclusive(const std::filesystem::path& path, std::string_view bytes);

// The file a note of this id has in the trash.
std::filesystem::path trash_file(const std::filesystem::path& vault_root, std::string_view note_id);

// A canonical folder path a folder tool may act on: besides the note-path rules, no segment,
// the last one included, starts with "." (".trash" and the data folder stay out of reach).
bool is_reachable_folder_path(const std::filesystem::path& vault_root, std::string_view canonical);

// The folder argument in its one canonical form (trimmed, leading "/" gone, NFC, empty and "."
// segments dropped, no trailing "/"), so the index rows found under it are exactly the notes the
// file operations reach.
std::string canonical_folder_path(std::string_view arg);

}  // namespace velloran::mcp
