/*
 * Reads note summaries from the index database in two stages and holds the small helpers around
 * them. A list or id query first collects plain rows of notes, decoded by column position;
 * attach_tags_and_backlinks then fetches tags and link counts for those ids in batches and joins
 * them in memory, which avoids a query per note. The listing and id queries leave out notes with
 * deleted_at set, while purge_trashed_note acts on just those. Failures come back as results, and
 * a list that fails midway is dropped whole.
 */
#include "core/notes.h"

#include <fmt/format.h>

#include "core/fts.h"
#include <unordered_map>
#include <unordered_set>

namespace velloran::core {

namespace {

// The pieces of a summary statement are joined by a line feed and nine spaces.
constexpr std::string_view kJoin = "\n         ";

// Keeps the first occurrence of an id, in input order: b, a, b gives b, a. The set holds views
// into the caller's strings, which must stay unchanged during the call; the result owns copies.
std::vector<std::string> unique_ids(std::span<const std::string> ids) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

// Decodes the rows of a statement that must select kNoteSummaryColumns. The callback hands a
// decoding error to for_each_row, and on failure the rows gathered so far are discarded.
template <class... A>
db::SqlResult<std::vector<NoteSummaryRow>> read_rows(db::Connection& conn, std::string_view sql, const A&... args) {
  std::vector<NoteSummaryRow> rows;
  auto r = conn.for_each_row(
      sql,
      [&](const db::Row& row) -> db::SqlResult<void> {
        auto v = note_summary_row(row);
        if (!v) return base::fail(v.error());
        rows.push_back(std::move(*v));
        return {};
      },
      args...);
  if (!r) return base::fail(r.error());
  return rows;
}

}  // namespace

std::string_view note_sort_name(NoteSort sort) {
  // Without a default label compilers can warn when a new sort has no case here. A value outside
  // the enumeration falls through to the empty text.
  switch (sort) {
    case NoteSort::UpdatedDesc: return "UpdatedDesc";
    case NoteSort::CreatedDesc: return "CreatedDesc";
    case NoteSort::TitleAsc: return "TitleAsc";
    case NoteSort::WordCountDesc: return "WordCountDesc";
  }
  return {};
}

// Compares with the texts of note_sort_name, so both directions share one spelling. A new sort
// must also be added to this list, or its name is not recognised.
std::optional<NoteSort> parse_note_sort(std::string_view name) {
  for (NoteSort s : {NoteSort::UpdatedDesc, NoteSort::CreatedDesc, NoteSort::TitleAsc, NoteSort::WordCountDesc}) {
    if (note_sort_name(s) == name) return s;
  }
  return std::nullopt;
}

// The text is pasted into the statement, as sort terms cannot be bound like values, and it relies
// on the alias n. The path decides between equal keys; without it two notes with the same time
// could change places between one page of LIMIT and OFFSET and the next. NOCASE folds ASCII
// letters only.
std::string_view note_sort_order_by(NoteSort sort) {
  switch (sort) {
    case NoteSort::UpdatedDesc: return "n.updated_at DESC, n.path ASC";
    case NoteSort::CreatedDesc: return "n.created_at DESC, n.path ASC";
    case NoteSort::TitleAsc: return "n.title COLLATE NOCASE ASC, n.path ASC";
    case NoteSort::WordCountDesc: return "n.word_count DESC, n.path ASC";
  }
  return {};
}

// Reads by position, so the types must follow kNoteSummaryColumns column by column. created_at
// comes before updated_at here, the reverse of NoteSummary, and as both have the same type a swap
// would still compile.
db::SqlResult<NoteSummaryRow> note_summary_row(const db::Row& row) {
  auto v = row.read<std::string, std::string, std::optional<std::string>, std::optional<std::string>,
                     std::optional<std::int64_t>, std::optional<std::int64_t>, std::optional<std::int64_t>,
                     std::optional<std::string>, std::int64_t>();
  if (!v) return base::fail(v.error());
  auto& [id, path, title, excerpt, created, updated, words, cover, starred] = *v;
  return NoteSummaryRow{std::move(id), std::move(path), std::move(title),   std::move(excerpt), created,
                        updated,       words,           std::move(cover),   starred};
}

std::string alive_notes_with_ids(std::string_view alias, std::size_t count) {
  const std::string prefix = alias.empty() ? std::string() : fmt::format("{}.", alias);
  // With alias n and two ids this gives n.id IN (?,?) AND +n.deleted_at IS NULL. The caller must
  // bind exactly count ids there.
  return fmt::format("{0}id IN ({1}) AND +{0}deleted_at IS NULL", prefix, db::placeholders(count));
}

base::Result<std::optional<NoteIdPath>, VaultError> note_path_by_id(const db::Pool& pool, std::string_view id) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(conn.error());
  auto row = (*conn)->query_optional<std::string, std::string>(
      "SELECT id, path FROM notes WHERE id = ? AND deleted_at IS NULL", id);
  if (!row) return base::fail(row.error());
  // The outer layer tells whether the query ran, the inner one whether it found a row. A missing
  // note is therefore a success without a value.
  if (!*row) return std::optional<NoteIdPath>();
  auto& [found_id, path] = **row;
  return std::optional<NoteIdPath>(NoteIdPath{std::move(found_id), std::move(path)});
}

base::Result<std::vector<NoteSummary>, VaultError> list_note_summaries(const db::Pool& pool, NoteSort sort,
                                                                       std::int64_t limit, std::int64_t offset) {
  const std::string sql = fmt::format("{}{}FROM notes n{}WHERE n.deleted_at IS NULL{}ORDER BY {}{}LIMIT ? OFFSET ?",
                                      kNoteSummaryColumns, kJoin, kJoin, kJoin, note_sort_order_by(sort), kJoin);
  std::vector<NoteSummaryRow> rows;
  {
    // The block gives the connection back before attach_tags_and_backlinks acquires its own, so
    // one call does not hold two at a time.
    auto conn = pool.acquire();
    if (!conn) return base::fail(conn.error());
    // SQLite reads a negative LIMIT as no limit but LIMIT 0 as no rows, so 0 has to become -1 as
    // well.
    auto read = read_rows(**conn, sql, limit >= 1 ? limit : std::int64_t{-1}, offset);
    if (!read) return base::fail(read.error());
    rows = std::move(*read);
  }
  return attach_tags_and_backlinks(pool, std::move(rows));
}

base::Result<std::vector<NoteSummary>, VaultError> note_summaries_by_ids(const db::Pool& pool,
                                                                         std::span<const std::string> ids) {
  // Returns before touching the pool, so an empty request succeeds even when no connection can be
  // had.
  if (ids.empty()) return std::vector<NoteSummary>();
  // Each id once: a batch boundary must not let a repeated id yield a second summary.
  const auto unique = unique_ids(ids);
  std::vector<NoteSummaryRow> rows;
  {
    auto conn = pool.acquire();
    if (!conn) return base::fail(conn.error());
    auto r = db::for_each_in_batch<std::string>(unique, [&](std::span<const std::string> batch) -> db::SqlResult<void> {
      // Built anew for each batch, since the number of placeholders has to match the batch and the
      // last one may be shorter.
      const std::string sql = fmt::format("{}{}FROM notes n{}WHERE {}", kNoteSummaryColumns, kJoin, kJoin,
                                          alive_notes_with_ids("n", batch.size()));
      auto part = read_rows(**conn, sql, batch);
      if (!part) return base::fail(part.error());
      for (auto& row : *part) rows.push_back(std::move(row));
      return {};
    });
    if (!r) return base::fail(r.error());
  }
  return attach_tags_and_backlinks(pool, std::move(rows));
}

base::Result<std::vector<NoteSummary>, VaultError> attach_tags_and_backlinks(const db::Pool& pool,
                                                                             std::vector<NoteSummaryRow> rows) {
  if (rows.empty()) return std::vector<NoteSummary>();
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(row.id);
  // Rows may repeat an id. In two different batches it would have its tags appended twice to the
  // same list below.
  ids = unique_ids(ids);

  std::unordered_map<std::string, std::vector<std::string>> tags;
  std::unordered_map<std::string, std::int64_t> backlinks;
  {
    auto conn = pool.acquire();
    if (!conn) return base::fail(conn.error());
    auto r = db::for_each_in_batch<std::string>(ids, [&](std::span<const std::string> batch) -> db::SqlResult<void> {
      const std::string sql = fmt::format("SELECT note_id, tag FROM tags WHERE note_id IN ({}) ORDER BY note_id, tag",
                                          db::placeholders(batch.size()));
      auto found = (*conn)->query<std::string, std::string>(sql, batch);
      if (!found) return base::fail(found.error());
      // The statement's ORDER BY sets the order of the tags, and appending keeps it. An id belongs
      // to one batch, so no list is pieced together from two results.
      for (auto& [note_id, tag] : *found) tags[std::move(note_id)].push_back(std::move(tag));
      return {};
    });
    if (!r) return base::fail(r.error());
    r = db::for_each_in_batch<std::string>(ids, [&](std::span<const std::string> batch) -> db::SqlResult<void> {
      const std::string sql = fmt::format(
          "SELECT target_id, COUNT(*) FROM links{}WHERE target_id IN ({}) AND target_id IS NOT NULL{}GROUP BY target_id",
          kJoin, db::placeholders(batch.size()), kJoin);
      auto found = (*conn)->query<std::string, std::int64_t>(sql, batch);
      if (!found) return base::fail(found.error());
      // GROUP BY yields one row per target, so assigning is enough. A note without incoming links
      // gets no row here and keeps the default count of 0.
      for (auto& [target, count] : *found) backlinks[std::move(target)] = count;
      return {};
    });
    if (!r) return base::fail(r.error());
  }

  std::vector<NoteSummary> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    NoteSummary s;
    // The id moves first because both map lookups below use s.id; row.id is no longer usable after
    // this.
    s.id = std::move(row.id);
    s.path = std::move(row.path);
    s.title = row.title.value_or("");
    s.excerpt = row.excerpt.value_or("");
    // Copied, not moved, so that a second row with the same id finds the tags too.
    if (auto it = tags.find(s.id); it != tags.end()) s.tags = it->second;
    s.updated_at = row.updated_at.value_or(0);
    s.created_at = row.created_at.value_or(0);
    s.word_count = static_cast<std::int32_t>(row.word_count.value_or(0));
    if (auto it = backlinks.find(s.id); it != backlinks.end()) s.backlink_count = static_cast<std::int32_t>(it->second);
    s.cover_url = std::move(row.cover_url);
    s.starred = row.starred != 0;
    out.push_back(std::move(s));
  }
  return out;
}

// Takes what follows the last slash, then removes one suffix: "x/a.md.md" gives "a.md", and "dir/"
// gives an empty title.
std::string note_title_from_path(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.ends_with(".md")) name.remove_suffix(3);
  return std::string(name);
}

base::Result<void, VaultError> purge_trashed_note(db::Connection& conn, std::string_view id) {
  auto trashed = conn.query_one<bool>("SELECT EXISTS (SELECT 1 FROM notes WHERE id = ? AND deleted_at IS NOT NULL)", id);
  if (!trashed) return base::fail(VaultError(trashed.error()));
  // This test must come before the deletions, which go by id alone and would strip an alive note
  // of its links and tags. An alive or unknown id counts as success.
  if (!*trashed) return {};
  // Each statement has a single placeholder, the id. The note's own links go first, including one
  // to itself, so the update touches just the links of other notes.
  for (const char* sql : {"DELETE FROM links WHERE source_id = ?", "UPDATE links SET target_id = NULL WHERE target_id = ?",
                          "DELETE FROM tags WHERE note_id = ?", "DELETE FROM chunks WHERE note_id = ?",
                          "DELETE FROM note_history WHERE note_id = ?"}) {
    if (auto r = conn.execute(sql, id); !r) return base::fail(VaultError(r.error()));
  }
  if (auto r = fts_delete(conn, id); !r) return r;
  if (auto r = conn.execute("DELETE FROM notes_fts_map WHERE note_id = ?", id); !r) return base::fail(VaultError(r.error()));
  // The row goes last: while it exists, a purge that broke off can be started again, since the
  // check above still finds the id in the trash. The repeated deleted_at condition spares the row
  // of a note restored in the meantime.
  if (auto r = conn.execute("DELETE FROM notes WHERE id = ? AND deleted_at IS NOT NULL", id); !r) {
    return base::fail(VaultError(r.error()));
  }
  return {};
}

}  // namespace velloran::core
