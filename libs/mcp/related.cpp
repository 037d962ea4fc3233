#include "mcp/related.h"

#include <algorithm>

#include "mcp/note_summaries.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"

namespace velloran::mcp {

namespace db = core::db;

std::vector<std::pair<std::string, float>> score_related_candidates(const std::vector<core::NoteCentroid>& entries,
                                                                    std::string_view source_id,
                                                                    const std::unordered_set<std::string>& locked,
                                                                    const std::vector<float>& source,
                                                                    float threshold) {
  std::vector<std::pair<std::string, float>> out;
  for (const auto& e : entries) {
    if (e.note_id == source_id || locked.contains(e.note_id)) continue;
    const std::size_t n = std::min(e.centroid.size(), source.size());
    float score = -0.0F;
    for (std::size_t i = 0; i < n; ++i) score += e.centroid[i] * source[i];
    if (score >= threshold) out.emplace_back(e.note_id, score);
  }
  return out;
}

ToolResult<std::vector<Json>> compute_related_notes(const McpServer& server, const NotePath& note,
                                                    std::uint32_t limit) {
  auto pool = server_pool(server);
  if (!pool) return base::fail(pool.error());
  if (note.through_link()) return std::vector<Json>();
  auto source_id = find_note_id(**pool, note.canonical);
  if (!source_id) return base::fail(source_id.error());
  if (!*source_id) return std::vector<Json>();
  auto loaded = core::load_note_centroids(server.centroid_cache, **pool);
  if (!loaded) return base::fail(db_error(loaded.error()));
  const core::CentroidList list = std::move(*loaded);
  auto src = std::find_if(list->begin(), list->end(),
                          [&](const core::NoteCentroid& c) { return c.note_id == **source_id; });
  if (src == list->end()) return std::vector<Json>();
  const float threshold = core::load_semantic_threshold(**pool);
  auto locked = load_locked_ids(**pool);
  if (!locked) return base::fail(locked.error());
  auto pairs = score_related_candidates(*list, **source_id, *locked, src->centroid, threshold);
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (pairs.size() > limit) pairs.resize(limit);
  std::vector<std::string> ids;
  for (const auto& p : pairs) ids.push_back(p.first);
  auto metas = load_note_summaries(**pool, ids, *locked);
  if (!metas) return base::fail(metas.error());
  return related_note_entries(pairs, *metas);
}

ToolOutcome related_notes(const ServerRef& server, const RelatedArgs& args) {
  auto note = check_note_path(*server, args.path);
  if (!note) return base::fail(note.error());
  const std::uint32_t limit = std::clamp<std::uint32_t>(args.limit.value_or(5), 1, 20);
  auto related = compute_related_notes(*server, *note, limit);
  std::vector<Json> list = related ? std::move(*related) : std::vector<Json>();
  Json out = Json::object();
  out["path"] = args.path;
  out["count"] = list.size();
  out["related"] = Json(std::move(list));
  return json_result(out);
}

}  // namespace velloran::mcp
