// Ranking notes by the full-text index.
#include <fmt/format.h>

#include <algorithm>

#include "core/fts.h"

namespace velloran::core {

namespace {

// The best rows are chosen by the full-text table alone, and only they are joined to their note
// ids, keeping the alive notes: joined before the cut, every matching row costs look-ups.
constexpr std::string_view kFulltext =
    "SELECT m.note_id AS note_id, s.raw_score AS raw_score FROM (SELECT rowid, bm25(notes_fts, 3.0, 1.0, 2.5) AS "
    "raw_score FROM notes_fts WHERE notes_fts MATCH ? ORDER BY raw_score ASC LIMIT ?) s JOIN notes_fts_map m ON "
    "m.rowid = s.rowid JOIN notes n ON n.id = m.note_id AND n.deleted_at IS NULL ORDER BY s.raw_score ASC";

// The scoped statement for an IN list of `n` ids.
std::string scoped_fulltext(std::size_t n) {
  return fmt::format(
      "SELECT m.note_id AS note_id, bm25(notes_fts, 3.0, 1.0, 2.5) AS raw_score FROM notes_fts f JOIN notes_fts_map m "
      "ON m.rowid = f.rowid WHERE notes_fts MATCH ? AND m.note_id IN ({}) ORDER BY raw_score ASC LIMIT ?",
      db::placeholders(n));
}

void append_hits(std::vector<std::tuple<std::string, double>>& rows, std::vector<KeywordHit>& out) {
  for (auto& [id, raw] : rows) out.push_back({std::move(id), -raw});
}

}  // namespace

db::SqlResult<std::vector<KeywordHit>> match_fulltext(db::Connection& conn, std::string_view search,
                                                      std::size_t limit) {
  std::vector<KeywordHit> hits;
  const std::string match = build_fts_query(search);
  if (match.empty() || limit == 0) return hits;
  auto rows = conn.query<std::string, double>(kFulltext, match, static_cast<std::int64_t>(limit));
  if (!rows) return base::fail(rows.error());
  append_hits(*rows, hits);
  return hits;
}

db::SqlResult<std::vector<KeywordHit>> match_fulltext_scoped(db::Connection& conn, std::string_view search,
                                                             std::span<const std::string> ids, std::size_t limit) {
  std::vector<KeywordHit> hits;
  const std::string match = build_fts_query(search);
  if (match.empty() || ids.empty() || limit == 0) return hits;
  for (std::size_t start = 0; start < ids.size(); start += kSearchIdsPerStatement) {
    const auto piece = ids.subspan(start, std::min(kSearchIdsPerStatement, ids.size() - start));
    auto rows = conn.query<std::string, double>(scoped_fulltext(piece.size()), match, piece,
                                                static_cast<std::int64_t>(limit));
    if (!rows) return base::fail(rows.error());
    append_hits(*rows, hits);
  }
  std::stable_sort(hits.begin(), hits.end(), [](const KeywordHit& a, const KeywordHit& b) { return a.score > b.score; });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

}  // namespace velloran::core
