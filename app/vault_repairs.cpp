/*
 * Repairs a vault's index in three independent passes, each of which takes the index lock, then a
 * pooled connection, and keeps both until it returns. The passes meet in the notes table: merging
 * leaves a soft-deleted duplicate with the same path as its live twin, and folding pairs rows by
 * exactly equal paths. Folding run after merging can therefore carry a duplicate's incoming links
 * and history over to the note that was kept, and also finds old rows whose path was stored in
 * another Unicode form.
 */
#include "app/vault_repairs.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "base/unicode.h"
#include "core/chunking.h"
#include "core/fts.h"
#include "core/index_lock.h"
#include "core/notes.h"

namespace velloran::app {

namespace {

using core::VaultError;
using Done = base::Result<void, VaultError>;

// Binds the arguments to the question marks in order and turns a database error into a VaultError;
// the value of a successful execute is dropped.
template <class... A>
Done run(core::db::Connection& conn, std::string_view sql, const A&... args) {
  auto r = conn.execute(sql, args...);
  if (!r) return base::fail(VaultError(r.error()));
  return {};
}

}  // namespace

base::Result<bool, VaultError> ensure_chunker_version(const core::Pool& pool, const std::filesystem::path& vault_root) {
  // Taken before the version is read, so the check and the reset see the same state, including
  // whatever the previous holder of the lock left behind.
  auto lock = core::acquire_index_lock(vault_root);
  if (!lock) return base::fail(std::move(lock.error()));
  auto conn = pool.acquire();
  if (!conn) return base::fail(VaultError(conn.error()));
  auto stored = (*conn)->query_optional<std::string>("SELECT value FROM app_meta WHERE key = 'chunker_version'");
  if (!stored) return base::fail(VaultError(stored.error()));
  // A missing row counts as outdated. The comparison is of text, not of numbers, so "02" does not
  // match "2".
  if (*stored && **stored == core::kChunkerVersion) return false;

  const std::int64_t now = base::unix_ms_now();
  // Chunks are only marked, and those marked earlier keep their first deletion time; the
  // embeddings below are really removed.
  if (auto r = run(**conn, "UPDATE chunks SET deleted_at = ? WHERE deleted_at IS NULL", now); !r) {
    return base::fail(std::move(r.error()));
  }
  if (auto r = run(**conn, "DELETE FROM chunk_embeddings"); !r) return base::fail(std::move(r.error()));
  // The version is stored last: if a statement above fails, the old value stays and the next call
  // does the reset again.
  if (auto r = run(**conn,
                   "INSERT INTO app_meta (key, value, updated_at) VALUES ('chunker_version', ?, ?)\n"
                   "         ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
                   core::kChunkerVersion, now);
      !r) {
    return base::fail(std::move(r.error()));
  }
  return true;
}

base::Result<std::uint64_t, VaultError> merge_nfc_duplicates(const core::Pool& pool,
                                                             const std::filesystem::path& vault_root) {
  auto lock = core::acquire_index_lock(vault_root);
  if (!lock) return base::fail(std::move(lock.error()));
  auto conn = pool.acquire();
  if (!conn) return base::fail(VaultError(conn.error()));

  struct Row {
    std::string id;
    std::string path;
    bool live;
    std::int64_t updated_at;
  };
  std::vector<Row> rows;
  auto read = (*conn)->for_each_row(
      "SELECT id, path, deleted_at, updated_at FROM notes", [&](const core::db::Row& row) -> core::db::SqlResult<void> {
        auto v = row.read<std::string, std::string, std::optional<std::int64_t>, std::optional<std::int64_t>>();
        if (!v) return base::fail(v.error());
        auto& [id, path, deleted_at, updated_at] = *v;
        // A note without an update time gets 0, so it loses to any twin with a positive time.
        rows.push_back(Row{std::move(id), std::move(path), !deleted_at.has_value(), updated_at.value_or(0)});
        return {};
      });
  if (!read) return base::fail(VaultError(read.error()));

  // Members keep the order of the query; groups are visited in the order their first member
  // came, which makes the outcome the same from run to run.
  std::vector<std::string> nfc_paths;
  nfc_paths.reserve(rows.size());
  // The groups point into rows, which must not grow from here on. The pointers in order stay valid
  // while groups grows, because an unordered_map does not move its elements when it rehashes.
  std::unordered_map<std::string, std::vector<const Row*>> groups;
  std::vector<const std::vector<const Row*>*> order;
  for (const auto& row : rows) {
    // Pushed for deleted rows too, before they are skipped, so that nfc_paths[i] belongs to
    // rows[i] in the rewrite at the end.
    nfc_paths.push_back(base::nfc(row.path));
    if (!row.live) continue;
    auto [it, fresh] = groups.try_emplace(nfc_paths.back());
    if (fresh) order.push_back(&it->second);
    it->second.push_back(&row);
  }

  const std::int64_t now = base::unix_ms_now();
  std::uint64_t removed = 0;
  for (const auto* group : order) {
    if (group->size() < 2) continue;
    std::vector<const Row*> members = *group;
    // Newest first; the stable sort leaves equal times in query order. Times 1, 3, 2 become 3, 2,
    // 1, so the second member is kept and the other two go.
    std::stable_sort(members.begin(), members.end(),
                     [](const Row* a, const Row* b) { return a->updated_at > b->updated_at; });
    // Starts at 1 because member 0 is the note that stays.
    for (std::size_t i = 1; i < members.size(); ++i) {
      const std::string& id = members[i]->id;
      if (auto r = run(**conn, "UPDATE notes SET deleted_at = ? WHERE id = ? AND deleted_at IS NULL", now, id); !r) {
        return base::fail(std::move(r.error()));
      }
      // Only links going out of the duplicate are removed; links from other notes to it are left
      // as they are.
      if (auto r = run(**conn, "DELETE FROM links WHERE source_id = ?", id); !r) return base::fail(std::move(r.error()));
      if (auto r = run(**conn, "DELETE FROM tags WHERE note_id = ?", id); !r) return base::fail(std::move(r.error()));
      if (auto r = run(**conn, "UPDATE chunks SET deleted_at = ? WHERE note_id = ? AND deleted_at IS NULL", now, id); !r) {
        return base::fail(std::move(r.error()));
      }
      // No result is checked here, so the merge goes on whatever the outcome.
      core::fts_delete_logged(**conn, id);
      ++removed;
    }
  }

  // Runs after the duplicates are soft-deleted, so two live rows never receive the same path. Rows
  // already in NFC form are skipped, and an index with nothing to repair gets no write at all.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (nfc_paths[i] == rows[i].path) continue;
    if (auto r = run(**conn, "UPDATE notes SET path = ? WHERE id = ?", nfc_paths[i], rows[i].id); !r) {
      return base::fail(std::move(r.error()));
    }
  }
  return removed;
}

base::Result<std::uint64_t, VaultError> fold_vanished_into_alive(const core::Pool& pool,
                                                                 const std::filesystem::path& vault_root) {
  auto lock = core::acquire_index_lock(vault_root);
  if (!lock) return base::fail(std::move(lock.error()));
  auto conn = pool.acquire();
  if (!conn) return base::fail(VaultError(conn.error()));
  // The pairs are read in full before the loop changes the table. Several old rows may share one
  // path; each is then folded into the live note, the earliest deleted first.
  auto pairs = (*conn)->query<std::string, std::string, std::int64_t, std::int64_t>(
      "SELECT d.id, a.id, d.starred, d.locked FROM notes d JOIN notes a ON a.path = d.path AND a.deleted_at IS NULL "
      "WHERE d.deleted_at IS NOT NULL ORDER BY d.deleted_at");
  if (!pairs) return base::fail(VaultError(pairs.error()));
  std::uint64_t folded = 0;
  for (const auto& [old_id, alive_id, starred, locked] : *pairs) {
    std::error_code ec;
    // A note the user put in the trash still has its file there and stays restorable.
    if (std::filesystem::exists(vault_root / ".trash" / (old_id + ".md"), ec) || ec) continue;
    // One transaction for each pair, so a failure in a later pair does not undo those already
    // committed.
    auto tx = (*conn)->transaction(core::db::TxBehavior::Immediate);
    if (!tx) return base::fail(VaultError(tx.error()));
    // Links and history must move before the purge, so that nothing in these two tables still
    // refers to the old id when its row goes.
    if (auto r = run(**conn, "UPDATE links SET target_id = ? WHERE target_id = ?", alive_id, old_id); !r) return base::fail(r.error());
    if (auto r = run(**conn, "UPDATE note_history SET note_id = ? WHERE note_id = ?", alive_id, old_id); !r) {
      return base::fail(r.error());
    }
    // The larger of each flag wins: an old star of 1 and a live 0 give 1, and a star on the live
    // note is never cleared.
    if (auto r = run(**conn, "UPDATE notes SET starred = MAX(starred, ?), locked = MAX(locked, ?) WHERE id = ?", starred,
                     locked, alive_id);
        !r) {
      return base::fail(r.error());
    }
    if (auto r = core::purge_trashed_note(**conn, old_id); !r) return base::fail(r.error());
    if (auto c = tx->commit(); !c) return base::fail(VaultError(c.error()));
    ++folded;
  }
  return folded;
}

}  // namespace velloran::app
