/*
 * Keeps the versions of each note as rows of the note_history table. record_snapshot compares an
 * incoming text and time with the note's latest row, returns early when nothing needs storing, and
 * otherwise inserts and then prunes by age and by count on the same connection. Latest means
 * highest saved_at, then highest id; the listing and the count prune use the same order, so they
 * agree on which versions are newest. The database functions each acquire a connection from the
 * pool and hand a failure back as a VaultError.
 */
#include "core/history.h"

#include <limits>

namespace velloran::core {

// A double holds integers exactly up to 2^53 in magnitude, so larger ids or times may be rounded.
NoteHistoryEntry note_history_entry(const HistorySummary& summary) {
  return NoteHistoryEntry{static_cast<double>(summary.id), static_cast<double>(summary.saved_at)};
}

base::Result<void, VaultError> record_snapshot(const db::Pool& pool, std::string_view note_id, std::string_view text,
                                               std::int64_t saved_at) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(conn.error());
  auto& c = **conn;
  auto latest = c.query_optional<std::int64_t, std::int64_t, std::string>(
      "SELECT id, saved_at, content FROM note_history WHERE note_id = ? ORDER BY saved_at DESC, id DESC LIMIT 1",
      note_id);
  if (!latest) return base::fail(latest.error());
  // A note without versions skips both checks, so its first text is stored whatever its time.
  if (*latest) {
    const auto& [id, latest_saved_at, content] = **latest;
    // Compared exactly even for times so far apart that the difference overflows.
    std::int64_t gap = 0;
    // On overflow only the direction counts. Otherwise a gap of 179 fails 179 > 179 and 180
    // passes; a time before the latest gives a negative gap and fails too.
    const bool far_enough = __builtin_sub_overflow(saved_at, latest_saved_at, &gap) ? saved_at > latest_saved_at
                                                                                    : gap > COALESCE_SECS - 1;
    if (text == content || !far_enough) return {};
  }
  // Clamped rather than underflowing: near the smallest int64 the bound becomes that minimum, and
  // the age prune then matches nothing.
  const std::int64_t oldest_kept = saved_at < std::numeric_limits<std::int64_t>::min() + MAX_AGE_SECS
                                       ? std::numeric_limits<std::int64_t>::min()
                                       : saved_at - MAX_AGE_SECS;
  if (auto r = c.execute("INSERT INTO note_history (note_id, saved_at, content) VALUES (?, ?, ?)", note_id, saved_at,
                         text);
      !r) {
    return base::fail(r.error());
  }
  // Strictly older, so a version exactly MAX_AGE_SECS old stays, and so does the row just
  // inserted.
  if (auto r = c.execute("DELETE FROM note_history WHERE note_id = ? AND saved_at < ?", note_id, oldest_kept);
      !r) {
    return base::fail(r.error());
  }
  // The subquery names the newest MAX_VERSIONS rows. With 51 rows it lists 50 and the remaining
  // one is deleted.
  if (auto r = c.execute(
          "DELETE FROM note_history WHERE note_id = ? AND id NOT IN (SELECT id FROM note_history WHERE note_id = ? "
          "ORDER BY saved_at DESC, id DESC LIMIT ?)",
          note_id, note_id, MAX_VERSIONS);
      !r) {
    return base::fail(r.error());
  }
  return {};
}

base::Result<std::vector<HistorySummary>, VaultError> history_list(const db::Pool& pool, std::string_view note_id) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(conn.error());
  auto rows = (*conn)->query<std::int64_t, std::int64_t, std::int64_t>(
      "SELECT id, saved_at, LENGTH(content) FROM note_history WHERE note_id = ? ORDER BY saved_at DESC, id DESC",
      note_id);
  if (!rows) return base::fail(rows.error());
  std::vector<HistorySummary> out;
  out.reserve(rows->size());
  for (const auto& [id, saved_at, chars] : *rows) out.push_back({id, saved_at, chars});
  return out;
}

base::Result<std::optional<std::string>, VaultError> history_get(const db::Pool& pool, std::int64_t version_id) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(conn.error());
  auto text = (*conn)->query_optional<std::string>("SELECT content FROM note_history WHERE id = ?", version_id);
  if (!text) return base::fail(text.error());
  // An unknown id is a success holding an empty optional, not an error.
  return std::move(*text);
}

base::Result<std::optional<std::string>, VaultError> history_get_for_note(const db::Pool& pool,
                                                                          std::string_view note_id,
                                                                          std::int64_t version_id) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(conn.error());
  auto text = (*conn)->query_optional<std::string>("SELECT content FROM note_history WHERE id = ? AND note_id = ?",
                                                   version_id, note_id);
  if (!text) return base::fail(text.error());
  return std::move(*text);
}

base::Result<void, VaultError> history_delete_for_note(const db::Pool& pool, std::string_view note_id) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(conn.error());
  if (auto r = (*conn)->execute("DELETE FROM note_history WHERE note_id = ?", note_id); !r) return base::fail(r.error());
  return {};
}

}  // namespace velloran::core
