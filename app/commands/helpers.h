// Small routines that nearly every command body uses: reaching the open vault, the display form
// of a path, the length limit of vault-relative paths, and a free name for a new note.
// None of them logs or sends an event.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <cstdint>
#include <vector>

#include "app/commands/types.h"
#include "app/ipc_error.h"
#include "app/state.h"
#include "core/note_path.h"
#include "base/result.h"
#include "core/notes.h"
#include "query/query.h"

namespace velloran::app {

// Vault-relative paths at the command boundary have at most this many code points.
inline constexpr std::size_t kMaxVaultPathChars = 200;

struct VaultHandle {
  std::filesystem::path root;
  core::db::Pool pool;
};

struct VaultPool {
  core::db::Pool pool;
  std::shared_ptr<core::CentroidCache> centroids;
  std::shared_ptr<VectorLayoutCache> layouts;
};

// Copies of the open vault's root and pool, taken under the read lock, which is released before
// returning; "NoVault" when none is open. A later close does not wait for the caller, whose
// database steps then fail with the pool's closed error.
base::Result<VaultHandle, IpcError> open_vault_handle(AppState& state);
// The same for the pool, the centroid cache and the vector map's layout cache.
base::Result<VaultPool, IpcError> open_vault_pool(AppState& state);

// The path as text (bytes that are not UTF-8 become U+FFFD) without a verbatim prefix:
// "\\?\UNC\server\share" becomes "\\server\share", "\\?\C:\x" becomes "C:\x"; anything else is
// returned unchanged. Exact and case-sensitive.
std::string strip_verbatim_prefix(const std::filesystem::path& path);

// "InvalidArg" when the path has more than 200 code points (not bytes).
base::Result<void, IpcError> check_path_length(std::string_view vault_path);

// `vault_path` when nothing exists under that name in the vault, else the first free of
// "<stem> 2<ext>" to "<stem> 999<ext>" (the number goes before the last "."). Anything at the
// name counts as taken, a folder or a symbolic link too, so the caller never writes through an
// existing entry. When all are taken the answer is "Conflict": handing out a taken path would
// make the caller replace a file.
base::Result<std::string, IpcError> unique_note_path(const std::filesystem::path& vault_root,
                                                     std::string_view vault_path);

// Where a vault path lies on disk (core::find_vault_entry): under the names its file and folders
// have there, which on Linux may differ from the index's NFC form; for a missing entry, where it
// would be made, inside the folders as they are named on disk. Every command finds its files
// here. A path that names or passes through a symbolic link, or has a ".", ".." or NUL segment,
// is not part of the vault and is refused ("InvalidArg"), never followed; so is a path with a
// hidden segment unless `hidden_ok`.
base::Result<core::VaultEntry, IpcError> vault_entry(const std::filesystem::path& vault_root,
                                                     std::string_view vault_path, bool hidden_ok = false);

// The record the query language matches and sorts a note as, field by field from its summary.
query::QueryNote query_note_from_summary(const core::NoteSummary& summary);

// The open vault and the alive note with this id: "NoVault", the lookup's database error, or
// {"NotFound", "note {id} not found", false} for an unknown id and a note in the trash.
struct AliveNote {
  VaultHandle vault;
  core::NoteIdPath note;
};
base::Result<AliveNote, IpcError> open_alive_note(AppState& state, std::string_view id);

// A command's own failing file step: {"Io", "{op} {path}: {error text}", true}, e.g.
// "write /v/a.md: Permission denied (os error 13)".
IpcError file_io_error(std::string_view op, const std::filesystem::path& path, std::string_view error_text);

// The command interface's summary of a note: the core summary with its times as doubles.
NoteSummary note_summary_dto(const core::NoteSummary& summary);

// Standard base64 with canonical padding; {"InvalidArg", "base64 decode: {decoder's text}", false}.
base::Result<std::vector<std::uint8_t>, IpcError> decode_base64_arg(std::string_view text);

}  // namespace velloran::app
