/*
 * Counts how many readable notes carry each tag and lists the tags by falling count. The locked
 * ids are loaded first because the row callback tests each row's note against them while it
 * tallies. The tally is then copied from the map into a vector, which can be sorted by count.
 */
#include <algorithm>
#include <map>

#include "mcp/note_access.h"
#include "mcp/note_summaries.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"

namespace velloran::mcp {

ToolOutcome list_tags(const ServerRef& server) {
  auto pool = server_pool(*server);
  if (!pool) return base::fail(pool.error());
  auto locked = load_locked_ids(**pool);
  if (!locked) return base::fail(locked.error());
  auto conn = (*pool)->acquire();
  if (!conn) return base::fail(db_error(conn.error()));
  std::map<std::string, std::uint64_t> counts;
  auto r = (*conn)->for_each_row(
      "SELECT t.tag, t.note_id FROM tags t JOIN notes n ON n.id = t.note_id WHERE n.deleted_at IS NULL",
      [&](const core::db::Row& row) -> core::db::SqlResult<void> {
        auto v = row.read<std::string, std::string>();
        if (!v) return base::fail(v.error());
        // An entry is created only by a readable note, so a tag found solely on locked notes is
        // absent rather than listed with zero.
        if (!locked->contains(std::get<1>(*v))) ++counts[std::get<0>(*v)];
        return {};
      });
  if (!r) return base::fail(db_error(r.error()));
  // std::map already orders by tag bytes; the stable sort keeps that order among equal counts.
  std::vector<std::pair<std::string, std::uint64_t>> pairs(counts.begin(), counts.end());
  // With a used once and b and c three times each, the order is b, c, a.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Json tags = Json::array();
  for (auto& [tag, n] : pairs) {
    Json e = Json::object();
    e["tag"] = tag;
    e["count"] = n;
    tags.push_back(std::move(e));
  }
  Json out = Json::object();
  // The number of distinct tags, not the sum of their uses.
  out["count"] = pairs.size();
  out["tags"] = std::move(tags);
  return json_result(out);
}

}  // namespace velloran::mcp
