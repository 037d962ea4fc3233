// The indexer: turns the vault's Markdown files into index rows and keeps them current.
//
// Indexing one note always runs the same chain: read the file (dropping a byte order mark),
// hash it, parse it, insert or update its `notes` row, write its links, tags, aliases and
// blocks, replace its chunks and queue their texts for embedding, rewrite its full-text row;
// and once per run, resolve links that have no target yet. One note's writes commit together
// in one transaction, so a failure never leaves a stored content hash over stale references;
// a full-text failure is only logged and never undoes the note.
//
// Three drivers run the chain, each holding "index.lock" from its first step to its last:
// `full_scan` (the whole vault), `reindex_paths` (a batch of paths changed on disk or written
// by an MCP tool) and `index_vault_path` (one note after the application's own write).
//
// Vault paths are the index keys: "/"-separated, NFC. File operations always use the file's
// name as found on disk, which on Linux may differ from its NFC form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/result.h"
#include "core/attachments.h"
#include "core/db.h"
#include "core/error.h"
#include "core/index_lock.h"
#include "core/parser.h"

namespace velloran::core {

// ---- the note upsert ----

// One Markdown file handed to the upsert.
struct NoteFile {
  std::string vault_path;       // the index key (NFC)
  std::filesystem::path abs_path;  // the file as found on disk
  std::uint64_t mtime_s = 0;    // last write, whole Unix seconds (0 before 1970)
};

// What the index already holds of an alive note.
struct IndexedNote {
  std::string id;
  std::string content_hash;
  std::optional<std::string> cover_url;
  std::optional<std::string> title;                   // absent when the caller did not load it
  std::optional<std::int64_t> alive_chunk_count;      // absent when the caller did not count
};

using IndexedNoteMap = std::unordered_map<std::string, IndexedNote>;

struct UpsertOutcome {
  enum class Kind { Unchanged, Updated, Inserted };
  Kind kind = Kind::Unchanged;
  std::string note_id;  // empty for Unchanged
  // Updated: the note had left the index (its file vanished) and came back under its own id.
  bool revived = false;

  static UpsertOutcome unchanged() { return {}; }
  static UpsertOutcome updated(std::string id) { return {Kind::Updated, std::move(id)}; }
  static UpsertOutcome inserted(std::string id) { return {Kind::Inserted, std::move(id)}; }
  static UpsertOutcome revived_as(std::string id) { return {Kind::Updated, std::move(id), true}; }
  bool operator==(const UpsertOutcome&) const = default;
};

// Brings the rows of one file up to date: a new text inserts a note, a changed text rewrites
// the note in place (id, creation time, star and lock stay), an unchanged text only repairs
// missing chunks, the cover (when `force_cover`) and the title. All writes of one call commit
// together (a savepoint when the connection is already inside a transaction).
//
// A path without an alive note may still be a note the index knows: one whose file vanished
// while the note was not in the trash (a checkout, a sync tool, another program) comes back
// under its own id, with its star, lock, history, aliases and incoming links, and its text is
// indexed as a change (`revived`); of several such rows the one deleted last. A note the user
// put in the trash (its file lies in ".trash") is never taken: the file becomes a new note. A new
// note is locked as it is inserted when "state.json" records a lock for its path or the note
// deleted last at that path was locked, so no reader ever sees it unlocked.
// Errors: Io when the file cannot be read or is not UTF-8 (nothing written); Sql.
base::Result<UpsertOutcome, VaultError> upsert_note_index(db::Connection& conn, const NoteFile& file,
                                                          const IndexedNoteMap& indexed,
                                                          const ImageNameMap& images, bool force_cover);
base::Result<UpsertOutcome, VaultError> upsert_note_index(const Pool& pool, const NoteFile& file,
                                                          const IndexedNoteMap& indexed,
                                                          const ImageNameMap& images, bool force_cover);

// Writes the note's links and tags (added to what is there) and replaces its aliases and
// blocks. Links are written without a target.
base::Result<void, VaultError> write_note_refs(db::Connection& conn, std::string_view note_id,
                                               const ParsedNote& note);

// Soft-deletes the note's alive chunks, inserts the chunks of its current body, queues every
// chunk text without an embedding, and drops embeddings that no alive chunk uses any more.
base::Result<void, VaultError> replace_chunks(db::Connection& conn, std::string_view note_id, std::string_view title,
                                              const ParsedNote& note);
// The same in one transaction of its own.
base::Result<void, VaultError> replace_chunks(const Pool& pool, std::string_view note_id, std::string_view title,
                                              const ParsedNote& note);

// ---- shared helpers ----

// The file name without ".md" / ".markdown" (each removed while it ends the name).
std::string note_file_stem(std::string_view vault_path);

// The "/"-separated path with empty, "." and ".." segments resolved (".." never climbs above
// the start). May be empty.
std::string normalize_vault_path(std::string_view path);

// The `cover_url` of a note whose cover reference is `cover`; absent for none or an image
// name that is not in the map. No file-system test is made.
std::optional<std::string> resolve_cover_url(const CoverRef& cover, std::string_view note_vault_path,
                                             const ImageNameMap& images);

// The image-name map of scans and batches: lower-cased file name to vault path, the first met
// in the walk winning (unlike vault_image_map, which prefers the one nearest the root). Hidden
// folders and links are skipped; a walk error gives the empty map.
ImageNameMap collect_image_basenames(const std::filesystem::path& vault_root);

// SHA-256 over the sorted "key\tpath\n" lines of the map.
std::string image_basenames_fingerprint(const ImageNameMap& images);

// ---- link resolution ----

// The alive note that a link text names: exact path, path without extension, file name in
// any folder (shortest path first), frontmatter id, title, alias. Empty key: none.
base::Result<std::optional<std::string>, VaultError> resolve_link_target(db::Connection& conn,
                                                                         std::string_view link_text);

// Resolves the note's own dangling links and the dangling links elsewhere that may name it.
base::Result<void, VaultError> relink_note(db::Connection& conn, std::string_view note_id,
                                           std::string_view vault_path);

// Resolves every dangling link of the vault against in-memory maps of the alive notes.
base::Result<void, VaultError> resolve_dangling_links(db::Connection& conn);
base::Result<void, VaultError> resolve_dangling_links(const Pool& pool);
// The same after notes arrived (inserted, revived, restored): links that still carry the id of a
// note no longer alive are resolved again too, and move to an alive note that holds their name
// (they keep the old id while none does, for that note's restore).
base::Result<void, VaultError> resolve_links_after_arrivals(db::Connection& conn);

// After alive notes moved below `new_prefix` (a folder rename): what resolve_dangling_links
// would now find for the dangling links, since only links that give a moved note's new path
// (with or without its extension) can name it now; read without the rest of the vault's notes.
base::Result<void, VaultError> resolve_links_to_moved(db::Connection& conn, std::string_view new_prefix);

// ---- full scan ----

// The error of turning a walked file-system path into a vault path.
struct WatchPathError {
  enum class Kind { Io, OutsideVault, InvalidUtf8 };
  Kind kind = Kind::Io;
  std::string path;
  std::string source;  // Io: the operating-system error's display text

  // "io error on {}: {}", "path outside vault root: {}", "invalid utf-8 in file: {}", the path
  // quoted (quote_path).
  std::string to_string() const;
};

struct ScanReport {
  std::vector<std::string> errors;  // "reindex {path}: {error}", in walk order
  std::uint32_t inserted = 0;
  std::uint32_t updated = 0;
  std::uint32_t unchanged = 0;
  std::uint32_t deleted = 0;
};

// Brings the whole index in line with the note files on disk, under "index.lock". A file that
// fails is recorded in the report and keeps its rows; a walk error fails the scan with
// InvalidVault "scan failed: {}" before anything is written.
base::Result<ScanReport, VaultError> full_scan(const std::filesystem::path& vault_root, const Pool& pool);

// ---- re-index of changed paths ----

struct RenamedPath {
  std::string from;
  std::string to;
  bool operator==(const RenamedPath&) const = default;
};

// One batch of changed vault paths.
struct WatchBatch {
  std::vector<std::string> created{};
  std::vector<std::string> changed{};
  std::vector<std::string> gone{};
  std::vector<RenamedPath> renames{};
  // Folders that left the vault (moved out of it): no event names the notes inside, which are
  // gone all the same.
  std::vector<std::string> gone_folders{};

  bool empty() const {
    return created.empty() && changed.empty() && gone.empty() && renames.empty() && gone_folders.empty();
  }
};

// How a batch was classified (not what indexing achieved); the payload of "vault://changed".
struct ReindexSummary {
  std::vector<std::string> inserted;
  std::vector<std::string> updated;
  std::vector<std::string> deleted;
  std::vector<RenamedPath> renamed;

  bool operator==(const ReindexSummary&) const = default;
};

// {"inserted":[...],"updated":[...],"deleted":[...],"renamed":[{"from":..,"to":..}]}
std::string reindex_summary_json(const ReindexSummary& summary);

// Applies one batch under "index.lock": takes every alive note under a gone folder as gone,
// pairs gone notes with created files (or changed files that have no alive row) of equal content
// hash as renames, soft-deletes the notes of gone files, upserts created and changed files, resolves dangling links. A file that cannot be
// indexed is skipped and the rest of the batch still runs; the first such failure is then
// returned as the error. An empty `images` snapshot makes the batch walk the vault for images.
base::Result<ReindexSummary, VaultError> reindex_paths(const std::filesystem::path& vault_root, const Pool& pool,
                                                       const ImageNameMap& images, const WatchBatch& batch);
// The same for a caller that already holds "index.lock" (a tool that read a note, wrote it back
// and re-indexes it under one hold).
base::Result<ReindexSummary, VaultError> reindex_paths(const std::filesystem::path& vault_root, const Pool& pool,
                                                       const ImageNameMap& images, const WatchBatch& batch,
                                                       const IndexLockGuard& held);

// The summary of a batch applied as far as it could be, and the first file that failed (the
// rest of the batch was applied all the same). A caller that tells the user what changed needs
// both: the failure to log, the summary because the other files did change.
struct ReindexReport {
  ReindexSummary summary;
  std::optional<VaultError> first_failure;
};
base::Result<ReindexReport, VaultError> reindex_paths_report(const std::filesystem::path& vault_root, const Pool& pool,
                                                             const ImageNameMap& images, const WatchBatch& batch);

// ---- index one vault path ----

// Re-indexes one note after the application wrote it, under "index.lock", with the cover
// recomputed from `images` (no walk when empty); then relinks it (Updated) or resolves the
// vault's dangling links (Inserted). Io when the file does not exist; nothing is soft-deleted.
base::Result<UpsertOutcome, VaultError> index_vault_path(const std::filesystem::path& vault_root,
                                                         std::string_view vault_path, const Pool& pool,
                                                         const ImageNameMap& images);

// ---- lower-level pieces the drivers share ----

// The note file of a vault path as found on disk (find_vault_entry), or nothing when no regular
// file is there. A link, or a path through a linked folder, is no note of the vault, as the
// scan never follows one.
std::optional<std::filesystem::path> locate_note_file(const std::filesystem::path& vault_root,
                                                      std::string_view vault_path);

// Soft-deletes one alive note as a vanished file: `deleted_at`, its outgoing links, its tags,
// its alive chunks, its full-text row (a failure there is only logged).
base::Result<void, VaultError> soft_delete_note(db::Connection& conn, std::string_view note_id, std::int64_t now_ms);

}  // namespace velloran::core
