// How the MCP tools turn a path argument into a note they may touch: the one canonical form
// every check and look-up uses, the refusal of locked notes and folders (a locked note never
// reaches a client, whatever form of its path the client sends), the suffix and relative-path
// rules, the note text as the tools read it and the id of the live note at a path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/db/pool.h"
#include "core/error.h"
#include "core/index_lock.h"
#include "core/note_path.h"
#include "mcp/tools.h"

namespace velloran::mcp {

struct McpServer;

template <class T>
using ToolResult = base::Result<T, ToolError>;

inline constexpr std::string_view kNotFoundHint = " — use search_notes or list_notes to locate the note";
inline constexpr std::string_view kBadRelPath = "path must be a relative path without '..'";

// -32603 "db: {}" and its relatives for the errors of the database layers.
ToolError db_error(const core::db::SqlError& e);
ToolError db_error(const core::VaultError& e);
ToolError prefixed_error(std::string_view prefix, const core::VaultError& e);

// The server's pool, or an internal error for a server built without one.
ToolResult<const core::db::Pool*> server_pool(const McpServer& server);

// The argument trimmed of white space with every leading "/" removed.
std::string_view cleaned_path(std::string_view given);

// The cleaned path in NFC with empty and "." segments dropped: ' /a//./b.md' is 'a/b.md'.
std::string canonical_note_path(std::string_view given);

// Why a canonical path names nothing a tool may touch, quoting `given`: a NUL or a ".." segment
// (the relative-path refusal), a folder segment starting with "." (trash, data and tool folders)
// or, with `last_too`, a last segment starting with "." as well. Nothing when the path may be
// one of the vault's.
std::optional<ToolError> hidden_or_escaping(std::string_view given, std::string_view canonical, bool last_too);

// -32602: the path passes through or names a symbolic link, which is not part of the vault.
ToolError link_refusal(std::string_view given);

// A note path argument checked once: every later step of a tool uses these fields, so there is
// one place where a link, a hidden folder or a locked note is caught, and one form of the path
// from the access check to the file that is opened.
struct NotePath {
  std::string given;       // exactly as the client sent it; messages quote it
  std::string canonical;   // the index key (canonical_note_path)
  core::VaultEntry entry;  // where it lies on disk: by on-disk names, never through a link
  std::optional<std::string> id;  // the live note the index holds at `canonical`, if any

  // A symbolic link at the path or on the way to it: reads find nothing there, writes are refused.
  bool through_link() const { return entry.kind == core::VaultEntry::Kind::Link; }
};

// The access check of every tool that takes a note path: refuses hidden and escaping paths,
// locked notes and notes under locked folders (a path naming no note passes), and finds where
// the path lies on disk. Messages quote `given` unchanged.
//
// A note file at a path the index does not hold (moved or written by another program while
// nothing watched) is indexed first, as the folder watcher would have done, and then checked: a
// locked note moved that way is still the locked note, and is refused. The first form takes
// "index.lock" for that when it must; the second is for a tool that already holds it. The third
// runs on a connection the caller holds and indexes nothing.
ToolResult<NotePath> check_note_path(const McpServer& server, std::string_view given);
ToolResult<NotePath> check_note_path(const McpServer& server, std::string_view given,
                                     const core::IndexLockGuard& held);
ToolResult<NotePath> check_note_path(const McpServer& server, std::string_view given, core::db::Connection& conn);

// A note read on one pooled connection inside one read transaction, its path checked on that
// connection: each statement outside a transaction would take and give back the log's read lock,
// a system call each that every concurrent reader of the file queues for. Members go in reverse:
// the transaction ends before the connection goes back.
struct CheckedRead {
  core::db::PooledConnection conn;
  core::db::Transaction snapshot;
  NotePath note;
};

// check_note_path on the connection the read then uses. Only a file that arrived unseen gives the
// connection back: it is indexed as the first form does (that takes a connection of its own), and
// a connection is taken again for the read.
ToolResult<CheckedRead> check_note_for_read(const McpServer& server, std::string_view given);

// check_note_path for a tool that only needs the refusal.
ToolResult<void> ensure_note_accessible(const McpServer& server, std::string_view given);
ToolResult<void> ensure_note_accessible(const McpServer& server, std::string_view given,
                                        const core::IndexLockGuard& held);

// -32602 "note path must end with .md" unless the trimmed path ends with ".md".
ToolResult<void> require_md_path(std::string_view given);

// The vault root joined with the trimmed path, or the refusal of an empty, absolute, drive or
// ".." path.
ToolResult<std::filesystem::path> validate_rel_path(const std::filesystem::path& vault_root, std::string_view given);

// The note's text without a byte order mark and with "\n" line ends; nothing when there is no
// file at the path (nor one reached only through a link). The suffix and relative-path rules
// run first.
ToolResult<std::optional<std::string>> read_note_text(const McpServer& server, const NotePath& note);

// The id of the live note at the path, or the not-found refusal (also for a path through a link).
ToolResult<std::string> note_id_by_path(const core::db::Pool& pool, const NotePath& note);

// The live note's id at the canonical path, or nothing.
ToolResult<std::optional<std::string>> find_note_id(const core::db::Pool& pool, std::string_view canonical);
ToolResult<std::optional<std::string>> find_note_id(core::db::Connection& conn, std::string_view canonical);

// Trimmed, leading "/" removed, NFC, trailing "/" removed; may be empty.
std::string normalize_folder_arg(std::string_view arg);

// Refuses a folder that is locked, holds a locked folder or holds a note locked on its own.
ToolResult<void> ensure_folder_accessible(const McpServer& server, std::string_view folder);

// Whether `path` is `folder` or lies below it.
bool is_at_or_below(std::string_view path, std::string_view folder);

}  // namespace velloran::mcp
