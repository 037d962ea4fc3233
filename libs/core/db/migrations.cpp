/*
 * Holds the index database's schema as a list of SQL scripts and brings a database file up to it.
 * A caller opens the pool first and then runs the migrations on it; opening alone creates no
 * tables. The runner compares the versions and text hashes recorded in the bookkeeping table with
 * the list, refuses a database that disagrees, and applies what is missing in list order under one
 * write transaction. The look-up indexes come last, after that transaction is committed, because
 * they name tables and columns which the scripts create. Failures of the runner and of the index
 * step come back as migration errors, those of opening as plain database errors.
 */
#include "core/db.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "base/hash.h"

namespace velloran::core {

namespace {

// The migration texts. Their exact bytes (comments and CRLF line ends included) are what the
// checksums of applied migrations are compared with: never edit a text once it has shipped,
// add a new migration instead.

constexpr std::string_view kM01 =
    "-- Notes, one row per note file, and the vault's key-value settings.\r\n"
    "CREATE TABLE notes (\r\n"
    "    id               TEXT PRIMARY KEY,\r\n"
    "    path             TEXT NOT NULL,\r\n"
    "    frontmatter_id   TEXT,\r\n"
    "    title            TEXT,\r\n"
    "    content_hash     TEXT NOT NULL,\r\n"
    "    word_count       INTEGER,\r\n"
    "    created_at       INTEGER,\r\n"
    "    updated_at       INTEGER,\r\n"
    "    frontmatter_json TEXT,\r\n"
    "    deleted_at       INTEGER\r\n"
    ");\r\n"
    "-- At most one alive row per path; soft-deleted rows may share it.\r\n"
    "CREATE UNIQUE INDEX idx_notes_path_alive ON notes(path) WHERE deleted_at IS NULL;\r\n"
    "CREATE INDEX idx_notes_fmid ON notes(frontmatter_id) WHERE frontmatter_id IS NOT NULL;\r\n"
    "CREATE INDEX idx_notes_path ON notes(path);\r\n"
    "CREATE INDEX idx_notes_alive ON notes(deleted_at) WHERE deleted_at IS NULL;\r\n"
    "\r\n"
    "CREATE TABLE app_meta (\r\n"
    "    key        TEXT PRIMARY KEY,\r\n"
    "    value      TEXT NOT NULL,\r\n"
    "    updated_at INTEGER NOT NULL\r\n"
    ");\r\n";

// The primary key of links folds repeats: a note that links the same text twice with the same
// link_type has one row. A NULL target_id marks a link without a target note, and idx_links_target
// leaves such rows out.
constexpr std::string_view kM02 =
    "-- Excerpts, wikilinks and embeds, tags.\r\n"
    "ALTER TABLE notes ADD COLUMN excerpt TEXT;\r\n"
    "\r\n"
    "CREATE TABLE links (\r\n"
    "    source_id   TEXT NOT NULL,\r\n"
    "    target_id   TEXT,\r\n"
    "    target_text TEXT NOT NULL,\r\n"
    "    link_type   TEXT NOT NULL,\r\n"
    "    PRIMARY KEY (source_id, target_text, link_type)\r\n"
    ");\r\n"
    "CREATE INDEX idx_links_target ON links(target_id) WHERE target_id IS NOT NULL;\r\n"
    "\r\n"
    "CREATE TABLE tags (\r\n"
    "    note_id TEXT NOT NULL,\r\n"
    "    tag     TEXT NOT NULL,\r\n"
    "    PRIMARY KEY (note_id, tag)\r\n"
    ");\r\n"
    "CREATE INDEX idx_tags_tag ON tags(tag);\r\n";

// NO ACTION makes SQLite refuse to delete a note while chunks point to it, so the chunks have to
// go first. idx_emb_one_active is unique over active rows alone: a chunk may have several pending
// or retired rows, but one active row at the most.
constexpr std::string_view kM03 =
    "-- Chunks of note bodies, and two embedding tables that stay empty.\r\n"
    "CREATE TABLE chunks (\r\n"
    "    id              TEXT PRIMARY KEY,\r\n"
    "    note_id         TEXT NOT NULL REFERENCES notes(id) ON DELETE NO ACTION,\r\n"
    "    chunk_idx       INTEGER NOT NULL,\r\n"
    "    chunk_type      TEXT NOT NULL,\r\n"
    "    content_hash    TEXT NOT NULL,\r\n"
    "    content_preview TEXT,\r\n"
    "    heading_path    TEXT,\r\n"
    "    start_line      INTEGER NOT NULL,\r\n"
    "    end_line        INTEGER NOT NULL,\r\n"
    "    start_byte      INTEGER NOT NULL,\r\n"
    "    end_byte        INTEGER NOT NULL,\r\n"
    "    token_count     INTEGER,\r\n"
    "    parent_chunk_id TEXT,\r\n"
    "    code_language   TEXT,\r\n"
    "    deleted_at      INTEGER\r\n"
    ");\r\n"
    "CREATE INDEX idx_chunks_note_alive ON chunks(note_id) WHERE deleted_at IS NULL;\r\n"
    "CREATE INDEX idx_chunks_hash ON chunks(content_hash);\r\n"
    "CREATE INDEX idx_chunks_note_hash_alive ON chunks(note_id, content_hash) WHERE deleted_at IS NULL;\r\n"
    "\r\n"
    "CREATE TABLE embeddings_meta (\r\n"
    "    vector_id     INTEGER PRIMARY KEY AUTOINCREMENT,\r\n"
    "    chunk_id      TEXT NOT NULL REFERENCES chunks(id) ON DELETE NO ACTION,\r\n"
    "    generation    INTEGER NOT NULL DEFAULT 1,\r\n"
    "    model_version TEXT NOT NULL,\r\n"
    "    vec_offset    INTEGER NOT NULL,\r\n"
    "    encoded_at    INTEGER NOT NULL,\r\n"
    "    status        TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'active', 'retired'))\r\n"
    ");\r\n"
    "CREATE INDEX idx_emb_status ON embeddings_meta(status);\r\n"
    "CREATE UNIQUE INDEX idx_emb_one_active ON embeddings_meta(chunk_id) WHERE status = 'active';\r\n"
    "CREATE INDEX idx_emb_pending ON embeddings_meta(status) WHERE status = 'pending';\r\n"
    "\r\n"
    "CREATE TABLE embeddings_tombstones (\r\n"
    "    vec_offset INTEGER PRIMARY KEY,\r\n"
    "    size       INTEGER NOT NULL,\r\n"
    "    deleted_at INTEGER NOT NULL\r\n"
    ");\r\n";

// A column added without a default reads as NULL in the rows that already exist.
constexpr std::string_view kM04 =
    "-- The cover image of a note.\r\n"
    "ALTER TABLE notes ADD COLUMN cover_url TEXT;\r\n";

// The key is the hash of the text, not a chunk id, so chunks with equal text share one row. No
// foreign key ties the row to chunks: deleting a chunk leaves its embedding in place. dim and vec
// may be NULL, which lets a pending row exist before its vector does.
constexpr std::string_view kM05 =
    "-- One embedding per distinct chunk text, and the queue of texts waiting for one.\r\n"
    "CREATE TABLE chunk_embeddings (\r\n"
    "    content_hash  TEXT PRIMARY KEY,\r\n"
    "    text          TEXT NOT NULL,\r\n"
    "    model_version TEXT NOT NULL,\r\n"
    "    status        TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'active')),\r\n"
    "    dim           INTEGER,\r\n"
    "    vec           BLOB,\r\n"
    "    updated_at    INTEGER NOT NULL\r\n"
    ");\r\n"
    "CREATE INDEX idx_chunk_emb_pending ON chunk_embeddings(status) WHERE status = 'pending';\r\n";

// SQLite accepts a NOT NULL column in ALTER TABLE ADD COLUMN only with a non-NULL default, so
// existing notes start with 0.
constexpr std::string_view kM06 =
    "-- Starred notes; re-indexing never writes this column.\r\n"
    "ALTER TABLE notes ADD COLUMN starred INTEGER NOT NULL DEFAULT 0;\r\n"
    "CREATE INDEX idx_notes_starred ON notes(starred) WHERE starred = 1 AND deleted_at IS NULL;\r\n";

// An FTS5 row is addressed by an integer, while notes.id is text, hence the map. AUTOINCREMENT
// keeps the number of a deleted map row from being given to another note. Neither table has a
// foreign key to notes, so deleting a note does not clear its entries here.
constexpr std::string_view kM07 =
    "-- The full-text index and the map from its integer row ids to note ids.\r\n"
    "CREATE TABLE IF NOT EXISTS notes_fts_map (\r\n"
    "    rowid   INTEGER PRIMARY KEY AUTOINCREMENT,\r\n"
    "    note_id TEXT NOT NULL UNIQUE\r\n"
    ");\r\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(\r\n"
    "    title,\r\n"
    "    body,\r\n"
    "    tags,\r\n"
    "    tokenize = 'unicode61 remove_diacritics 2'\r\n"
    ");\r\n";

// A locked folder is a row keyed by its path, separate from the locked flag of the notes. Locking
// a folder through folder_locks therefore changes no row of notes by itself.
constexpr std::string_view kM08 =
    "-- Locked notes and locked folders.\r\n"
    "ALTER TABLE notes ADD COLUMN locked INTEGER NOT NULL DEFAULT 0;\r\n"
    "CREATE INDEX IF NOT EXISTS idx_notes_locked ON notes(locked) WHERE locked = 1;\r\n"
    "\r\n"
    "CREATE TABLE IF NOT EXISTS folder_locks (\r\n"
    "    path      TEXT PRIMARY KEY,\r\n"
    "    locked_at INTEGER NOT NULL\r\n"
    ");\r\n";

// The key holds the lower-cased form, so "Plan" and "plan" cannot both be aliases of one note,
// while two notes may share an alias. CASCADE removes the aliases together with their note row; a
// soft delete, which keeps the row, leaves them.
constexpr std::string_view kM09 =
    "-- Frontmatter aliases, matched without regard to case through alias_lc.\r\n"
    "CREATE TABLE IF NOT EXISTS note_aliases (\r\n"
    "    note_id  TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,\r\n"
    "    alias    TEXT NOT NULL,\r\n"
    "    alias_lc TEXT NOT NULL,\r\n"
    "    PRIMARY KEY (note_id, alias_lc)\r\n"
    ");\r\n"
    "CREATE INDEX IF NOT EXISTS idx_note_aliases_lc ON note_aliases(alias_lc);\r\n";

// A block id is unique within its note only, so a look-up by block_id alone can return rows of
// several notes.
constexpr std::string_view kM10 =
    "-- Block ids that links address after \"#^\".\r\n"
    "CREATE TABLE IF NOT EXISTS note_blocks (\r\n"
    "    note_id     TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,\r\n"
    "    block_id    TEXT NOT NULL,\r\n"
    "    byte_offset INTEGER NOT NULL,\r\n"
    "    PRIMARY KEY (note_id, block_id)\r\n"
    ");\r\n"
    "CREATE INDEX IF NOT EXISTS idx_note_blocks_block_id ON note_blocks(block_id);\r\n";

// Rows that exist before this step get the text 'none', not NULL. Migration 12 copies this column,
// so it has to come first.
constexpr std::string_view kM11 =
    "-- The note title put in front of a chunk's text when it is embedded.\r\n"
    "ALTER TABLE chunk_embeddings ADD COLUMN title TEXT NOT NULL DEFAULT 'none';\r\n";

// The order of the statements matters. The rows are copied before the old table is dropped, and
// the drop frees the name for the rename. It also removes idx_chunk_emb_pending, which is why that
// index is created again, and at the end: before the drop its name would still be taken.
constexpr std::string_view kM12 =
    "-- Allow the status 'failed'. SQLite cannot change a check constraint in place, so the table\r\n"
    "-- is rebuilt with every row kept.\r\n"
    "CREATE TABLE chunk_embeddings_new (\r\n"
    "    content_hash  TEXT PRIMARY KEY,\r\n"
    "    text          TEXT NOT NULL,\r\n"
    "    model_version TEXT NOT NULL,\r\n"
    "    status        TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'active', 'failed')),\r\n"
    "    dim           INTEGER,\r\n"
    "    vec           BLOB,\r\n"
    "    updated_at    INTEGER NOT NULL,\r\n"
    "    title         TEXT NOT NULL DEFAULT 'none'\r\n"
    ");\r\n"
    "INSERT INTO chunk_embeddings_new (content_hash, text, model_version, status, dim, vec, updated_at, title)\r\n"
    "    SELECT content_hash, text, model_version, status, dim, vec, updated_at, title FROM chunk_embeddings;\r\n"
    "DROP TABLE chunk_embeddings;\r\n"
    "ALTER TABLE chunk_embeddings_new RENAME TO chunk_embeddings;\r\n"
    "CREATE INDEX idx_chunk_emb_pending ON chunk_embeddings(status) WHERE status = 'pending';\r\n";

// note_id has no foreign key here, so saved texts stay when their note row is deleted. The index
// serves both the choice of the note and the newest-first order.
constexpr std::string_view kM13 =
    "-- Version history: whole note texts, newest first per note.\r\n"
    "CREATE TABLE IF NOT EXISTS note_history (\r\n"
    "    id       INTEGER PRIMARY KEY AUTOINCREMENT,\r\n"
    "    note_id  TEXT NOT NULL,\r\n"
    "    saved_at INTEGER NOT NULL,\r\n"
    "    content  TEXT NOT NULL\r\n"
    ");\r\n"
    "CREATE INDEX IF NOT EXISTS idx_note_history_note ON note_history(note_id, saved_at DESC);\r\n";

// Migration 15 replaces this index, yet the text has to stay: databases that applied it have its
// hash recorded, and a version missing from the list is refused.
constexpr std::string_view kM14 =
    "-- Counts and the newest update over active embeddings without touching their vectors.\r\n"
    "CREATE INDEX IF NOT EXISTS idx_chunk_emb_active ON chunk_embeddings(updated_at) WHERE status = 'active';\r\n";

// The index keeps its name but gets other columns, so the old one must be dropped first. status is
// a key column although the condition already fixes its value, because the queries name it and it
// should be readable from the index.
constexpr std::string_view kM15 =
    "-- The same index holding every column its queries read: counting, dating and listing the active\r\n"
    "-- embeddings read the index alone, never the rows, whose vectors are most of the file.\r\n"
    "DROP INDEX IF EXISTS idx_chunk_emb_active;\r\n"
    "CREATE INDEX idx_chunk_emb_active ON chunk_embeddings(updated_at, status, content_hash) WHERE status = 'active';\r\n";
// New entries go at the end with the next number. The runner applies the entries in the order they
// stand here, and later scripts build on earlier ones, as 12 does on the title column of 11. The
// description is stored with the version but not compared on later runs; the hash of the text is.
constexpr Migration kMigrations[] = {
    {1, "init", kM01},
    {2, "links tags", kM02},
    {3, "chunks", kM03},
    {4, "note cover", kM04},
    {5, "chunk embeddings", kM05},
    {6, "note starred", kM06},
    {7, "notes fts", kM07},
    {8, "locks", kM08},
    {9, "note aliases", kM09},
    {10, "note blocks", kM10},
    {11, "chunk embeddings title", kM11},
    {12, "chunk embeddings failed status", kM12},
    {13, "note history", kM13},
    {14, "chunk embeddings active index", kM14},
    {15, "chunk embeddings active covering index", kM15},
};

// Hashes the raw bytes of the script, so even a changed space or line end gives another value. The
// 48 bytes are copied into a Blob so that they can be bound to the insert and compared directly
// with the stored column.
db::Blob checksum(const Migration& m) {
  const auto digest = base::sha384(m.sql);
  return db::Blob(digest.begin(), digest.end());
}

// Gives a message the migration kind, which lets callers tell a schema problem from a plain
// database error.
VaultError migrate_error(std::string text) { return VaultError::migrate(std::move(text)); }

}  // namespace

// The span points into a constant array with static storage, so it stays valid for the whole run
// of the program.
std::span<const Migration> migrations() { return kMigrations; }

// Turns the reading mode into the connection option and hands the pool to the caller. An error of
// Pool::open is wrapped directly, without migrate_error, so a file that cannot be opened is not
// reported as a migration problem.
base::Result<Pool, VaultError> open_db(const std::filesystem::path& data_dir, DbReads reads) {
  db::ConnectOptions connect;
  connect.file = data_dir / "meta.db";
  connect.memory_map = reads == DbReads::Mapped;
  auto pool = Pool::open(std::move(connect));
  if (!pool) return base::fail(VaultError(pool.error()));
  return std::move(*pool);
}

// Works in three passes: refuse a recorded failure, refuse recorded versions that the list lacks,
// then walk the list and skip or apply. A shorter list is accepted only while the database holds
// nothing beyond it: with versions 1 to 11 recorded, a list of the first 10 is refused because of
// 11.
base::Result<void, VaultError> apply_migrations(db::Connection& conn, std::span<const Migration> list) {
  auto sql_failure = [](const db::SqlError& e) { return migrate_error(e.to_string()); };

  // The bookkeeping is read and the missing migrations applied under one write transaction, so
  // that processes opening a new database together take turns: the one that waited finds every
  // version recorded instead of applying them a second time. Each migration still has its own
  // savepoint, so a failing one leaves the versions before it applied.
  auto tx = conn.transaction(db::TxBehavior::Immediate);
  if (!tx) return base::fail(sql_failure(tx.error()));

  // Creating the table under the write lock means that two processes with a new file cannot both
  // find it absent. On later runs the statement does nothing.
  if (auto r = conn.execute_batch(fmt::format("CREATE TABLE IF NOT EXISTS {} (\n"
                                              "    version BIGINT PRIMARY KEY,\n"
                                              "    description TEXT NOT NULL,\n"
                                              "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                                              "    success BOOLEAN NOT NULL,\n"
                                              "    checksum BLOB NOT NULL,\n"
                                              "    execution_time BIGINT NOT NULL\n"
                                              ")",
                                              kMigrationsTable));
      !r) {
    return base::fail(sql_failure(r.error()));
  }

  // The outer result tells whether the query worked, the inner optional whether a failed row
  // exists. With rows 5 and 9 both marked as failed, the ordering makes the message name 5.
  auto failed = conn.query_optional<std::int64_t>(
      fmt::format("SELECT version FROM {} WHERE success = false ORDER BY version LIMIT 1", kMigrationsTable));
  if (!failed) return base::fail(sql_failure(failed.error()));
  if (*failed) {
    return base::fail(migrate_error(fmt::format(
        "migration {} is recorded as failed: the database holds a partially applied migration", **failed)));
  }

  // This is a snapshot taken before anything is applied; the rows inserted further down do not
  // appear in it.
  auto applied = conn.query<std::int64_t, db::Blob>(
      fmt::format("SELECT version, checksum FROM {} ORDER BY version", kMigrationsTable));
  if (!applied) return base::fail(sql_failure(applied.error()));

  // The whole record is checked before the first script runs, so a database written by a newer
  // build is refused without applying older migrations to it. With 16 recorded and a list that
  // ends at 15, the message names 16.
  for (const auto& [version, sum] : *applied) {
    const bool known = std::any_of(list.begin(), list.end(), [&](const Migration& m) { return m.version == version; });
    if (!known) {
      return base::fail(
          migrate_error(fmt::format("migration {} was applied to the database but is unknown to this build", version)));
    }
  }

  // Each entry is looked up by its own version, not by comparison with the highest recorded one.
  // With 1 and 3 recorded, 2 is still applied.
  for (const Migration& m : list) {
    const auto sum = checksum(m);
    auto recorded = std::find_if(applied->begin(), applied->end(),
                                 [&](const auto& row) { return std::get<0>(row) == m.version; });
    if (recorded != applied->end()) {
      // A different hash means the tables may have been built from another script, so later
      // scripts could not rely on their shape.
      if (std::get<1>(*recorded) != sum) {
        return base::fail(
            migrate_error(fmt::format("migration {} was applied from a different text (checksum mismatch)", m.version)));
      }
      continue;
    }

    // The steady clock does not follow changes of the system time, so the measured duration cannot
    // be negative.
    const auto start = std::chrono::steady_clock::now();
    // The script and its row succeed or fail together. Without that, a script could take effect
    // unrecorded and be run again on the next start, where its CREATE TABLE would fail.
    auto applied_one = conn.with_transaction([&](db::Connection& c) -> base::Result<void, db::SqlError> {
      if (auto r = c.execute_batch(m.sql); !r) return base::fail(r.error());
      // The duration is not known yet, so -1 holds its place until the update below. The table
      // name comes from a constant and is formatted in, since SQL parameters can stand for values
      // but not for names.
      auto r = c.execute(fmt::format("INSERT INTO {} (version, description, success, checksum, execution_time) "
                                     "VALUES (?, ?, true, ?, -1)",
                                     kMigrationsTable),
                         m.version, m.description, sum);
      if (!r) return base::fail(r.error());
      return {};
    });
    if (!applied_one) {
      // The failed migration's savepoint is rolled back; the ones before it are kept.
      auto error =
          migrate_error(fmt::format("while applying migration {}: {}", m.version, applied_one.error().to_string()));
      // The message is built first, then the outer transaction is committed in spite of the
      // failure: that keeps the earlier versions and their rows. If this commit fails too, its
      // error is returned in place of the migration's.
      if (auto c = tx->commit(); !c) return base::fail(sql_failure(c.error()));
      return base::fail(std::move(error));
    }
    // The time is taken after the savepoint has ended, so it includes the insert of the row. It is
    // stored in nanoseconds: 2 ms becomes 2000000.
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    auto timed = conn.execute(fmt::format("UPDATE {} SET execution_time = ? WHERE version = ?", kMigrationsTable),
                              static_cast<std::int64_t>(elapsed.count()), m.version);
    if (!timed) return base::fail(sql_failure(timed.error()));
  }
  // Up to this point other processes see none of the new versions; one waiting for the write lock
  // goes on after it and then reads the complete record.
  if (auto c = tx->commit(); !c) return base::fail(sql_failure(c.error()));
  return {};
}

// Can be repeated at no cost, as existing indexes are left alone. It needs links and notes with
// their target_id and deleted_at columns, so the migrations must have run.
base::Result<void, VaultError> ensure_lookup_indexes(db::Connection& conn) {
  // The file-name expression strips from the end of the path the characters that occur in it apart
  // from "/". For "a/b/note.md" this leaves "a/b/", 4 characters, and substr starts at 5:
  // "note.md". A path without "/" is stripped to nothing, so substr starts at 1 and gives the
  // whole path.
  const std::string script = fmt::format(
      "CREATE INDEX IF NOT EXISTS idx_links_dangling_text ON links(target_text COLLATE NOCASE) "
      "WHERE target_id IS NULL;\n"
      "CREATE INDEX IF NOT EXISTS idx_notes_file_name_alive ON notes({} COLLATE NOCASE) WHERE deleted_at IS NULL;\n"
      "CREATE INDEX IF NOT EXISTS idx_notes_title_lower_alive ON notes(lower(title)) WHERE deleted_at IS NULL;\n",
      kFileNameSql);
  if (auto r = conn.execute_batch(script); !r) return base::fail(migrate_error(r.error().to_string()));
  return {};
}

// Both steps use the same connection. If the migrations fail, the index step is skipped, since its
// tables may not exist; if only the index step fails, the migrations stay committed.
base::Result<void, VaultError> run_migrations(const Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(migrate_error(conn.error().to_string()));
  if (auto r = apply_migrations(**conn, migrations()); !r) return r;
  return ensure_lookup_indexes(**conn);
}

}  // namespace velloran::core
