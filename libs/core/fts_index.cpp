// The database side of the full-text index.
#include "core/fts.h"

#include <optional>
#include <string>
#include <tuple>

#include <fmt/format.h>
#include <sqlite3.h>

#include "base/log.h"
#include "base/time.h"
#include "core/indexer_internal.h"
#include "core/notes.h"
#include "platform/process.h"

namespace velloran::core {

namespace {

using indexer_detail::atomically;
using indexer_detail::kLogTarget;

std::string join(std::span<const std::string_view> parts, char sep) {
  std::size_t size = parts.size();
  for (const auto& p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::vector<std::string_view> views(const std::vector<std::string>& texts) {
  return {texts.begin(), texts.end()};
}

}  // namespace

std::string make_fts_body(std::span<const std::string_view> chunk_texts,
                          const std::function<void(std::size_t)>& done) {
  // As a line feed only separates pieces, the joined text prepared is each chunk prepared on its
  // own, one after the other (a note may be hundreds of megabytes).
  // Sized for text without CJK runs, which comes out no longer than it went in (plus a space);
  // CJK pairs make it grow.
  std::size_t size = 0;
  for (const std::string_view chunk : chunk_texts) size += chunk.size() + 1;
  std::string body;
  body.reserve(size);
  for (std::size_t i = 0; i < chunk_texts.size(); ++i) {
    body += prepare_fts_text(chunk_texts[i]);
    if (done) done(i);
  }
  return body;
}

FtsRow make_fts_row(std::span<const std::string_view> title_and_aliases, std::span<const std::string_view> chunk_texts,
                    std::span<const std::string_view> tags) {
  return {prepare_fts_text(join(title_and_aliases, ' ')), make_fts_body(chunk_texts),
          prepare_fts_text(join(tags, ' '))};
}

namespace {

// The insert of a row holds its body three times over (the caller's, which SQLite reads in
// place, the content table's copy of it and the record made of that copy), then the caller's and
// the copy beside the body's term list, so while a large row goes in nothing else should hold
// much:
// the pages the connection's cache holds (the note's other rows, just written) are written out
// and the cache kept small, and reads (of the row it replaces) go around the memory map, whose
// pages would stay resident as long as the connection lives. All of it as before afterwards.
class AroundLargeRow {
 public:
  explicit AroundLargeRow(db::Connection& conn) : conn_(conn) {
    auto size = conn_.query_one<std::int64_t>("PRAGMA cache_size");
    if (!size) return;
    cache_size_ = *size;
    (void)sqlite3_db_cacheflush(conn_.handle());  // failing, the pages stay until the commit
    (void)conn_.execute_batch(fmt::format("PRAGMA cache_size = -{}", kCacheKiB));
    // The pages let go are small blocks among others: freed, they stay resident until handed back.
    platform::release_free_heap();
  }
  ~AroundLargeRow() {
    // A failure leaves only a slower connection.
    if (cache_size_) (void)conn_.execute_batch(fmt::format("PRAGMA cache_size = {}", *cache_size_));
  }
  AroundLargeRow(const AroundLargeRow&) = delete;
  AroundLargeRow& operator=(const AroundLargeRow&) = delete;

 private:
  static constexpr int kCacheKiB = 2048;
  db::Connection& conn_;
  std::optional<std::int64_t> cache_size_;
  db::MemoryMapScope unmapped_{conn_, false};
};

}  // namespace

base::Result<void, VaultError> fts_write(db::Connection& conn, std::string_view note_id, const FtsRow& row) {
  std::optional<AroundLargeRow> around;
  if (row.body.size() >= indexer_detail::large_note_bytes()) around.emplace(conn);
  auto mapped = conn.execute("INSERT OR IGNORE INTO notes_fts_map (note_id) VALUES (?)", note_id);
  if (!mapped) return base::fail(VaultError(mapped.error()));
  std::int64_t rowid = 0;
  if (*mapped == 1) {
    // A map row made just now has a row id never used before (AUTOINCREMENT), so there is no
    // old row to remove; the delete is the costly part of a first write.
    rowid = conn.last_insert_rowid();
  } else {
    auto found = conn.query_one<std::int64_t>("SELECT rowid FROM notes_fts_map WHERE note_id = ?", note_id);
    if (!found) return base::fail(VaultError(found.error()));
    rowid = *found;
    if (auto r = conn.execute("DELETE FROM notes_fts WHERE rowid = ?", rowid); !r) {
      return base::fail(VaultError(r.error()));
    }
    // The delete queues a mark for every term of the old row, which the table would hold until
    // the new row's insert is under way, beside its copies of the body. The table writes out
    // what it has queued whenever a savepoint opens: an empty one, inside the caller's
    // transaction, so that the delete and the insert still commit together. The heap the marks
    // and the old row's text held is handed back.
    if (around && conn.in_transaction()) {
      auto flushed = conn.transaction(db::TxBehavior::Immediate);
      if (!flushed) return base::fail(VaultError(flushed.error()));
      if (auto c = flushed->commit(); !c) return base::fail(VaultError(c.error()));
      platform::release_free_heap();
    }
  }
  if (auto r = conn.execute("INSERT INTO notes_fts (rowid, title, body, tags) VALUES (?, ?, ?, ?)", rowid, row.title,
                            row.body, row.tags);
      !r) {
    return base::fail(VaultError(r.error()));
  }
  return {};
}

base::Result<bool, VaultError> fts_upsert(db::Connection& conn, std::string_view note_id) {
  auto row = conn.query_optional<std::string, std::optional<std::string>>(
      "SELECT path, title FROM notes WHERE id = ? AND deleted_at IS NULL", note_id);
  if (!row) return base::fail(VaultError(row.error()));
  if (!*row) return false;
  const auto& [path, stored_title] = **row;
  const std::string title = stored_title && !stored_title->empty() ? *stored_title : note_title_from_path(path);

  auto body = conn.query<std::string>(
      "SELECT e.text FROM chunks c JOIN chunk_embeddings e ON e.content_hash = c.content_hash "
      "WHERE c.note_id = ? AND c.deleted_at IS NULL ORDER BY c.chunk_idx",
      note_id);
  if (!body) return base::fail(VaultError(body.error()));
  auto tags = conn.query<std::string>("SELECT tag FROM tags WHERE note_id = ?", note_id);
  if (!tags) return base::fail(VaultError(tags.error()));
  auto aliases = conn.query<std::string>("SELECT alias FROM note_aliases WHERE note_id = ?", note_id);
  if (!aliases) return base::fail(VaultError(aliases.error()));
  std::vector<std::string_view> title_parts{title};
  title_parts.insert(title_parts.end(), aliases->begin(), aliases->end());
  if (auto w = fts_write(conn, note_id, make_fts_row(title_parts, views(*body), views(*tags))); !w) {
    return base::fail(w.error());
  }
  return true;
}

namespace {

base::Result<void, VaultError> set_hash_size(db::Connection& conn, std::int64_t bytes) {
  auto r = conn.execute("INSERT INTO notes_fts (notes_fts, rank) VALUES ('hashsize', ?)", bytes);
  if (!r) return base::fail(VaultError(r.error()));
  return {};
}

}  // namespace

base::Result<std::optional<std::int64_t>, VaultError> fts_raise_hash_size(db::Connection& conn,
                                                                          std::int64_t hash_bytes) {
  auto stored = conn.query_optional<std::int64_t>("SELECT v FROM notes_fts_config WHERE k = 'hashsize'");
  if (!stored) return base::fail(VaultError(stored.error()));
  if (auto r = set_hash_size(conn, hash_bytes); !r) return base::fail(r.error());
  return *stored;
}

base::Result<void, VaultError> fts_restore_hash_size(db::Connection& conn, std::optional<std::int64_t> stored) {
  // The table's own default, which it uses while no row of the setting is stored.
  constexpr std::int64_t kDefaultHashSize = 1024 * 1024;
  // The terms stay in memory until the commit whatever the size says from here on.
  if (auto r = set_hash_size(conn, stored.value_or(kDefaultHashSize)); !r) return r;
  if (!stored) {
    if (auto r = conn.execute("DELETE FROM notes_fts_config WHERE k = 'hashsize'"); !r) {
      return base::fail(VaultError(r.error()));
    }
  }
  return {};
}

base::Result<void, VaultError> fts_write_batch(db::Connection& conn, std::int64_t hash_bytes,
                                               const std::function<base::Result<void, VaultError>()>& writes) {
  return atomically(conn, [&]() -> base::Result<void, VaultError> {
    auto stored = fts_raise_hash_size(conn, hash_bytes);
    if (!stored) return base::fail(stored.error());
    if (auto r = writes(); !r) return r;
    return fts_restore_hash_size(conn, *stored);
  });
}

base::Result<bool, VaultError> fts_upsert(const Pool& pool, std::string_view note_id) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(VaultError(conn.error()));
  return fts_upsert(**conn, note_id);
}

base::Result<void, VaultError> fts_delete(db::Connection& conn, std::string_view note_id) {
  auto rowid = conn.query_optional<std::int64_t>("SELECT rowid FROM notes_fts_map WHERE note_id = ?", note_id);
  if (!rowid) return base::fail(VaultError(rowid.error()));
  if (!*rowid) return {};
  if (auto r = conn.execute("DELETE FROM notes_fts WHERE rowid = ?", **rowid); !r) {
    return base::fail(VaultError(r.error()));
  }
  return {};
}

base::Result<void, VaultError> fts_delete(const Pool& pool, std::string_view note_id) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(VaultError(conn.error()));
  return fts_delete(**conn, note_id);
}

namespace {

// Runs one full-text operation in a savepoint and logs its failure instead of returning it.
template <class F>
void logged(std::string_view message, std::string_view note_id, F&& op) {
  if (auto r = op(); !r) base::log::warn(kLogTarget, message, {{"error", r.error().to_string()}, {"note_id", note_id}});
}

template <class F>
auto on_pooled(const Pool& pool, F&& op) -> decltype(op(std::declval<db::Connection&>())) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(VaultError(conn.error()));
  return op(**conn);
}

}  // namespace

void fts_sync(db::Connection& conn, std::string_view note_id) {
  logged("fts sync failed", note_id, [&] { return atomically(conn, [&] { return fts_upsert(conn, note_id); }); });
}

void fts_sync_row(db::Connection& conn, std::string_view note_id, const FtsRow& row) {
  logged("fts sync failed", note_id, [&] { return atomically(conn, [&] { return fts_write(conn, note_id, row); }); });
}

void fts_sync(const Pool& pool, std::string_view note_id) {
  logged("fts sync failed", note_id, [&] {
    return on_pooled(pool, [&](db::Connection& c) { return atomically(c, [&] { return fts_upsert(c, note_id); }); });
  });
}

void fts_delete_logged(db::Connection& conn, std::string_view note_id) {
  logged("fts delete failed", note_id, [&] { return atomically(conn, [&] { return fts_delete(conn, note_id); }); });
}

void fts_delete_logged(const Pool& pool, std::string_view note_id) {
  logged("fts delete failed", note_id, [&] {
    return on_pooled(pool, [&](db::Connection& c) { return atomically(c, [&] { return fts_delete(c, note_id); }); });
  });
}

namespace {
constexpr std::int64_t kBackfillHashBytes = 32 * 1024 * 1024;
}  // namespace

base::Result<std::uint64_t, VaultError> backfill_if_needed(const Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(VaultError(conn.error()));
  db::Connection& c = **conn;
  auto flags = c.query<std::string, std::string>(
      "SELECT key, value FROM app_meta WHERE key IN ('fts_backfilled', 'fts_version')");
  if (!flags) return base::fail(VaultError(flags.error()));
  // A program of the version before writes only the first flag: after its backfill over rows of
  // this version, the version is missing and the rows are written again.
  bool backfilled = false, current = false;
  for (const auto& [key, value] : *flags) {
    if (key == "fts_backfilled") {
      backfilled = value == "true";
    } else {
      current = value == kFtsVersion;
    }
  }
  if (backfilled && current) return std::uint64_t{0};

  auto ids = c.query<std::string>("SELECT id FROM notes WHERE deleted_at IS NULL ORDER BY path");
  if (!ids) return base::fail(VaultError(ids.error()));
  // One transaction for the whole pass: a failure leaves no flag and no half-written rows.
  return atomically(c, [&]() -> base::Result<std::uint64_t, VaultError> {
    std::uint64_t written = 0;
    // The new terms of the whole pass are kept in memory and written out as few segments.
    auto rows = fts_write_batch(c, kBackfillHashBytes, [&]() -> base::Result<void, VaultError> {
      for (const auto& id : *ids) {
        auto r = fts_upsert(c, id);
        if (!r) return base::fail(r.error());
        if (*r) ++written;
      }
      return {};
    });
    if (!rows) return base::fail(rows.error());
    if (auto r = c.execute(
            "INSERT INTO app_meta (key, value, updated_at) VALUES ('fts_backfilled', 'true', ?1), ('fts_version', ?2, ?1) "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
            base::unix_ms_now(), kFtsVersion);
        !r) {
      return base::fail(VaultError(r.error()));
    }
    return written;
  });
}

}  // namespace velloran::core
