#include "mcp/note_summaries.h"

#include <fmt/format.h>

#include <optional>
#include <span>

#include "core/lock.h"
#include "core/notes.h"

namespace velloran::mcp {

namespace db = core::db;

ToolResult<LockedIds> load_locked_ids(const db::Pool& pool) {
  auto conn = pool.acquire();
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
    auto r = c.query<std::string, std::string, std::int64_t>(
        fmt::format("SELECT target_id, source_id, COUNT(*) FROM links WHERE target_id IN ({}) GROUP BY target_id, source_id",
                    sql_placeholders(batch.size())),
        batch);
    if (!r) return base::fail(r.error());
    for (auto& [target, source, n] : *r) {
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
  if (ids.empty()) return std::unordered_map<std::string, NoteMeta>();
  auto conn = pool.acquire();
  if (!conn) return base::fail(db_error(conn.error()));
  return load_note_summaries(**conn, ids, locked);
}

ToolResult<std::unordered_map<std::string, NoteMeta>> load_note_summaries(db::Connection& c,
                                                                           const std::vector<std::string>& ids,
                                                                           const LockedIds& locked) {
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
  using MetaRow = std::tuple<std::string, std::string, std::optional<std::string>, std::optional<std::string>,
                             std::optional<std::int64_t>, std::optional<std::int64_t>, std::optional<std::int64_t>,
                             std::int64_t>;
  auto rows = db::for_each_in_batch<std::string>(unique, [&](std::span<const std::string> batch) -> db::SqlResult<void> {
    auto r = c.query<std::string, std::string, std::optional<std::string>, std::optional<std::string>,
                     std::optional<std::int64_t>, std::optional<std::int64_t>, std::optional<std::int64_t>,
                     std::int64_t>(
        "SELECT id, path, title, excerpt, created_at, updated_at, word_count, starred FROM notes WHERE " +
            core::alive_notes_with_ids("", batch.size()),
        batch);
    if (!r) return base::fail(r.error());
    for (MetaRow& row : *r) {
      NoteMeta m;
      m.id = std::move(std::get<0>(row));
      m.path = std::move(std::get<1>(row));
      m.title = std::get<2>(row).value_or("");
      m.excerpt = std::get<3>(row).value_or("");
      m.created_at = std::get<4>(row).value_or(0);
      m.updated_at = std::get<5>(row).value_or(0);
      m.word_count = static_cast<std::int32_t>(std::get<6>(row).value_or(0));
      m.starred = std::get<7>(row) != 0;
      const std::string key = m.id;
      out.insert_or_assign(key, std::move(m));
    }
    return {};
  });
  if (!rows) return base::fail(db_error(rows.error()));

  auto tags = db::for_each_in_batch<std::string>(unique, [&](std::span<const std::string> batch) -> db::SqlResult<void> {
    auto r = c.query<std::string, std::string>(
        fmt::format("SELECT note_id, tag FROM tags WHERE note_id IN ({}) ORDER BY note_id, tag",
                    sql_placeholders(batch.size())),
        batch);
    if (!r) return base::fail(r.error());
    for (auto& [id, tag] : *r) {
      if (auto it = out.find(id); it != out.end()) it->second.tags.push_back(std::move(tag));
    }
    return {};
  });
  if (!tags) return base::fail(db_error(tags.error()));

  auto counts = backlink_counts(c, unique, locked);
  if (!counts) return base::fail(counts.error());
  for (const auto& [id, n] : *counts) {
    if (auto it = out.find(id); it != out.end()) it->second.backlink_count = n;
  }
  return out;
}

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
    if (auto ms = parse_date_filter(**text)) {
      sql += fmt::format(" AND {}{}", column_prefix, clause);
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
    if (auto it = metas.find(id); it != metas.end()) out.push_back(note_json(it->second, std::nullopt, similarity));
  }
  return out;
}

}  // namespace velloran::mcp
