/*
 * Loads note metadata in bulk for the lists that tools return, along with the locked ids that
 * shape the backlink counts. A caller gets the locked set first and passes it to
 * load_note_summaries, which reads the rows in batches and turns to backlink_counts only when
 * something is locked. The result is a map without order, so related_note_entries walks the
 * caller's candidates to restore theirs. The overloads that take a pool acquire a connection and
 * hand over to those that take one.
 */
#include "mcp/note_summaries.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>

#include "core/lock.h"
#include "core/notes.h"

namespace velloran::mcp {

namespace db = core::db;

ToolResult<LockedIds> load_locked_ids(const db::Pool& pool) {
  auto conn = pool.acquire();
  // A failed acquire gets the same prefix as a failed query, so callers see one form of error from
  // both overloads.
  if (!conn) return base::fail(prefixed_error("locked_note_ids", core::VaultError(conn.error())));
  return load_locked_ids(**conn);
}

ToolResult<LockedIds> load_locked_ids(db::Connection& conn) {
  auto ids = core::locked_note_ids(conn);
  if (!ids) return base::fail(prefixed_error("locked_note_ids", ids.error()));
  return std::move(*ids);
}

ToolResult<std::unordered_map<std::string, std::int32_t>> backlink_counts(db::Connection& c,
                                                                         const std::vector<std::string>& ids,
                                                                         const LockedIds& locked) {
  std::unordered_map<std::string, std::int32_t> out;
  auto counts = db::for_each_in_batch<std::string>(ids, [&](std::span<const std::string> batch) -> db::SqlResult<void> {
    // Grouping by source as well as target brings each source id back, so locked ones can be
    // dropped here without binding a second list of ids.
    auto r = c.query<std::string, std::string, std::int64_t>(
        fmt::format("SELECT target_id, source_id, COUNT(*) FROM links WHERE target_id IN ({}) GROUP BY target_id, source_id",
                    sql_placeholders(batch.size())),
        batch);
    if (!r) return base::fail(r.error());
    for (auto& [target, source, n] : *r) {
      // Adds up the sources of a target: two links from one note and one from another give 3, or 2
      // if the second is locked. The sum is also why `ids` must hold each id once, since an id in
      // two batches would be counted twice. A target with only locked sources is never inserted.
      if (!locked.contains(source)) out[target] += static_cast<std::int32_t>(n);
    }
    return {};
  });
  if (!counts) return base::fail(db_error(counts.error()));
  return out;
}

ToolResult<std::unordered_map<std::string, NoteMeta>> load_note_summaries(const db::Pool& pool,
                                                                           const std::vector<std::string>& ids,
                                                                           const LockedIds& locked) {
  // Answered before acquire, so an empty list does not need a connection.
  if (ids.empty()) return std::unordered_map<std::string, NoteMeta>();
  auto conn = pool.acquire();
  if (!conn) return base::fail(db_error(conn.error()));
  return load_note_summaries(**conn, ids, locked);
}

namespace {

// A note's tags as the summary statement gives them: each tag's length in bytes, ':' and the
// tag, one after the other (unambiguous whatever a tag holds), put in byte order.
std::vector<std::string> split_tags(std::string_view packed) {
  std::vector<std::string> tags;
  while (!packed.empty()) {
    const std::size_t colon = packed.find(':');
    // Without a colon there is no further length to read; the tags found so far are kept.
    if (colon == std::string_view::npos) break;
    std::size_t n = 0;
    // The length decides where a tag ends, so a tag may itself contain ':'. "1:b3:a:c" gives "b"
    // and "a:c", which the sort then puts as "a:c", "b".
    for (char d : packed.substr(0, colon)) n = n * 10 + static_cast<std::size_t>(d - '0');
    packed.remove_prefix(colon + 1);
    tags.emplace_back(packed.substr(0, n));
    // remove_prefix must not go beyond the end of the view, hence the limit; substr above limits
    // itself.
    packed.remove_prefix(std::min(n, packed.size()));
  }
  std::sort(tags.begin(), tags.end());
  return tags;
}

}  // namespace

// `locked` changes only the counts: a locked note named in `ids` is still returned, and leaving it
// out is up to the caller. Ids without a live note are simply missing from the map.
// `first_previews` is not cleared first, and it may already hold entries when a later row or batch
// fails.
ToolResult<std::unordered_map<std::string, NoteMeta>> load_note_summaries(
    db::Connection& c, const std::vector<std::string>& ids, const LockedIds& locked,
    std::unordered_map<std::string, std::string>* first_previews) {
  std::unordered_map<std::string, NoteMeta> out;
  if (ids.empty()) return out;
  // Each id once, so that a link row counts once however often the caller named its target.
  std::vector<std::string> unique;
  {
    std::unordered_set<std::string> seen;
    for (const auto& id : ids) {
      if (seen.insert(id).second) unique.push_back(id);
    }
  }
  // One statement per batch reads a note's row, its tags, its backlink count and, when asked,
  // its first live chunk's preview. With locked notes in the vault the count has to leave their
  // links out, which the grouped statement of backlink_counts does afterwards.
  const bool count_here = locked.empty();
  // The constants 0 and NULL stand in for columns that are not wanted, so the row keeps its eleven
  // columns and one read fits every variant.
  const std::string_view count_column =
      count_here ? "(SELECT COUNT(*) FROM links l WHERE l.target_id = n.id)" : "0";
  const std::string_view preview_column =
      first_previews ? "(SELECT c.content_preview FROM chunks c WHERE c.note_id = n.id AND c.deleted_at IS NULL "
                       "ORDER BY c.chunk_idx LIMIT 1)"
                     : "NULL";
  auto rows = db::for_each_in_batch<std::string>(unique, [&](std::span<const std::string> batch) -> db::SqlResult<void> {
    return c.for_each_row(
        fmt::format("SELECT n.id, n.path, n.title, n.excerpt, n.created_at, n.updated_at, n.word_count, n.starred, "
                    "(SELECT group_concat(length(CAST(t.tag AS BLOB)) || ':' || t.tag, '') FROM tags t WHERE "
                    "t.note_id = n.id), {}, {} FROM notes n WHERE {}",
                    count_column, preview_column, core::alive_notes_with_ids("n", batch.size())),
        [&](const db::Row& row) -> db::SqlResult<void> {
          auto r = row.read<std::string, std::string, std::optional<std::string>, std::optional<std::string>,
                            std::optional<std::int64_t>, std::optional<std::int64_t>, std::optional<std::int64_t>,
                            std::int64_t, std::optional<std::string>, std::int64_t, std::optional<std::string>>();
          if (!r) return base::fail(r.error());
          auto& [id, path, title, excerpt, created, updated, words, starred, tags, backlinks, preview] = *r;
          NoteMeta m;
          // Copied here, since the id is needed again as the key of both maps; it is moved only in
          // the last use.
          m.id = id;
          m.path = std::move(path);
          m.title = title.value_or("");
          m.excerpt = excerpt.value_or("");
          // group_concat over no rows is NULL, which becomes an empty text and so an empty list.
          m.tags = split_tags(tags.value_or(""));
          m.created_at = created.value_or(0);
          m.updated_at = updated.value_or(0);
          m.word_count = static_cast<std::int32_t>(words.value_or(0));
          m.backlink_count = static_cast<std::int32_t>(backlinks);
          m.starred = starred != 0;
          if (first_previews) first_previews->insert_or_assign(id, preview.value_or(""));
          out.insert_or_assign(std::move(id), std::move(m));
          return {};
        },
        batch);
  });
  if (!rows) return base::fail(db_error(rows.error()));
  if (count_here) return out;

  auto counts = backlink_counts(c, unique, locked);
  if (!counts) return base::fail(counts.error());
  for (const auto& [id, n] : *counts) {
    // The count query looks at links alone and can name targets that are not live, so only entries
    // already present are updated. Notes without a count keep the 0 selected above.
    if (auto it = out.find(id); it != out.end()) it->second.backlink_count = n;
  }
  return out;
}

// `sql` must already end in a condition, as every clause starts with AND. `column_prefix` becomes
// part of the statement itself and is not bound.
bool append_date_clauses(std::string& sql, std::vector<db::Value>& binds, std::string_view column_prefix,
                         const std::optional<std::string>& updated_since, const std::optional<std::string>& updated_until,
                         const std::optional<std::string>& created_since, const std::optional<std::string>& created_until) {
  const std::pair<const std::optional<std::string>*, std::string_view> dates[] = {
      {&updated_since, "updated_at >= ?"},
      {&updated_until, "updated_at <= ?"},
      {&created_since, "created_at >= ?"},
      {&created_until, "created_at <= ?"},
  };
  bool any = false;
  for (const auto& [text, clause] : dates) {
    if (!*text) continue;
    // A bound that does not parse is passed over without an error and does not narrow the result;
    // the return value shows whether any bound took effect.
    if (auto ms = parse_date_filter(**text)) {
      sql += fmt::format(" AND {}{}", column_prefix, clause);
      // Clause and value are added together, which keeps the placeholders and `binds` in the same
      // order.
      binds.emplace_back(*ms);
      any = true;
    }
  }
  return any;
}

std::vector<Json> related_note_entries(const std::vector<std::pair<std::string, float>>& candidates,
                                       const std::unordered_map<std::string, NoteMeta>& metas) {
  std::vector<Json> out;
  for (const auto& [id, similarity] : candidates) {
    // Candidates without metadata, such as notes deleted in the meantime, are dropped, so the list
    // can be shorter than `candidates`.
    if (auto it = metas.find(id); it != metas.end()) out.push_back(note_json(it->second, std::nullopt, similarity));
  }
  return out;
}

}  // namespace velloran::mcp
