/*
 * Returns one page of note summaries, filtered by folder and dates. The query yields only ids in
 * the wanted order; locked ids are removed, the page is cut from what is left, and summaries are
 * loaded for that page alone. Filter values travel as binds, in step with the SQL text.
 */
#include <fmt/format.h>

#include <algorithm>

#include "base/unicode.h"
#include "core/note_path.h"
#include "mcp/note_access.h"
#include "mcp/note_summaries.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"

namespace velloran::mcp {

namespace {

// Maps the client's sort word to fixed SQL, so its text never enters the query; an unknown word
// sorts by path. Path also breaks ties between equal times, which keeps pages stable.
std::string_view order_by(const std::optional<std::string>& sort) {
  const std::string s = base::ascii_lower(sort.value_or("path"));
  if (s == "updated_desc") return "updated_at DESC, path";
  if (s == "updated_asc") return "updated_at ASC, path";
  if (s == "created_desc") return "created_at DESC, path";
  if (s == "created_asc") return "created_at ASC, path";
  return "path";
}

}  // namespace

ToolOutcome list_notes(const ServerRef& server, const ListArgs& args) {
  auto pool = server_pool(*server);
  if (!pool) return base::fail(pool.error());

  std::string sql = "SELECT id FROM notes WHERE deleted_at IS NULL";
  std::vector<core::db::Value> binds;
  if (args.folder) {
    std::string_view folder = base::trim(*args.folder);
    while (!folder.empty() && folder.front() == '/') folder.remove_prefix(1);
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    // A folder given as "/" trims to nothing and means the whole vault.
    if (!folder.empty()) {
      sql += " AND path LIKE ? ESCAPE '\\'";
      // The wildcard is added after escaping so that it stays one. The slash before it keeps
      // Workshop/a.md out of the folder Work.
      binds.emplace_back(core::escape_like(folder) + "/%");
    }
  }
  append_date_clauses(sql, binds, "", args.updated_since, args.updated_until, args.created_since,
                      args.created_until);
  sql += " ORDER BY ";
  sql += order_by(args.sort);

  // Locked notes leave before paging: a page is never shortened by them and an offset never
  // counts them.
  auto locked = load_locked_ids(**pool);
  if (!locked) return base::fail(locked.error());
  auto conn = (*pool)->acquire();
  if (!conn) return base::fail(db_error(conn.error()));
  auto rows = (*conn)->query<std::string>(sql, binds);
  if (!rows) return base::fail(db_error(rows.error()));
  std::erase_if(*rows, [&](const std::string& id) { return locked->contains(id); });

  const std::size_t limit = std::clamp<std::uint32_t>(args.limit.value_or(100), 1, 500);
  // An offset past the end gives an empty page. With 250 rows, offset 200 and limit 100 the page
  // is rows 200 to 249.
  const std::size_t offset = std::min<std::size_t>(args.offset.value_or(0), rows->size());
  std::vector<std::string> page(rows->begin() + static_cast<std::ptrdiff_t>(offset),
                                rows->begin() + static_cast<std::ptrdiff_t>(std::min(rows->size(), offset + limit)));
  auto metas = load_note_summaries(**conn, page, *locked);
  if (!metas) return base::fail(metas.error());
  Json notes = Json::array();
  // Walks the page, not the map, to keep the query's order; an id without a summary is left out.
  for (const auto& id : page) {
    if (auto it = metas->find(id); it != metas->end()) notes.push_back(note_json(it->second));
  }
  Json out = Json::object();
  // Read before the array is moved away.
  const std::size_t count = notes.size();
  out["notes"] = std::move(notes);
  out["count"] = count;
  return json_result(out);
}

}  // namespace velloran::mcp
