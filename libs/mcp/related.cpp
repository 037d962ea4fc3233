#include "mcp/related.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "mcp/note_summaries.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"

namespace velloran::mcp {

namespace db = core::db;

float load_semantic_threshold(const db::Pool& pool) {
  constexpr float kDefault = 0.35F;
  auto conn = pool.acquire();
  if (!conn) return kDefault;
  auto v = (*conn)->query_optional<std::string>("SELECT value FROM app_meta WHERE key = 'semantic_threshold'");
  if (!v || !*v) return kDefault;
  const std::string& text = **v;
  char* end = nullptr;
  const float f = std::strtof(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !(f >= 0.0F && f <= 1.0F)) return kDefault;
  return f;
}

ToolResult<Fingerprint> active_fingerprint(const db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(db_error(conn.error()));
  auto row = (*conn)->query_one<std::int64_t, std::optional<std::int64_t>>(
      "SELECT COUNT(*), MAX(updated_at) FROM chunk_embeddings WHERE status = 'active'");
  if (!row) return base::fail(db_error(row.error()));
  return Fingerprint{std::get<0>(*row), std::get<1>(*row).value_or(0)};
}

std::vector<float> decode_vector(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t bits = 0;
    for (int b = 3; b >= 0; --b) bits = (bits << 8) | bytes[i * 4 + static_cast<std::size_t>(b)];
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

ToolResult<std::vector<NoteCentroid>> build_centroids(const db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(db_error(conn.error()));
  std::vector<NoteCentroid> list;
  std::vector<std::uint32_t> counts;
  std::unordered_map<std::string, std::size_t> index;
  auto r = (*conn)->for_each_row(
      "SELECT c.note_id, e.vec FROM chunk_embeddings e "
      "JOIN chunks c ON c.content_hash = e.content_hash AND c.deleted_at IS NULL "
      "JOIN notes n ON n.id = c.note_id AND n.deleted_at IS NULL "
      "WHERE e.status = 'active' AND e.vec IS NOT NULL",
      [&](const db::Row& row) -> db::SqlResult<void> {
        auto id = row.get<std::string>(0);
        if (!id) return base::fail(id.error());
        auto blob = row.get<db::Blob>(1);
        if (!blob) return base::fail(blob.error());
        std::vector<float> v = decode_vector(*blob);
        auto [it, fresh] = index.try_emplace(*id, list.size());
        if (fresh) {
          list.push_back({std::move(*id), std::move(v)});
          counts.push_back(1);
          return {};
        }
        auto& sum = list[it->second].centroid;
        if (sum.size() != v.size()) return {};
        for (std::size_t i = 0; i < v.size(); ++i) sum[i] += v[i];
        ++counts[it->second];
        return {};
      });
  if (!r) return base::fail(db_error(r.error()));
  for (std::size_t n = 0; n < list.size(); ++n) {
    auto& c = list[n].centroid;
    const float inv = 1.0F / static_cast<float>(counts[n]);
    float s = 0.0F;
    for (float& x : c) {
      x *= inv;
      s += x * x;
    }
    if (s > 0.0F) {
      const float norm = std::sqrt(s);
      for (float& x : c) x /= norm;
    }
  }
  return list;
}

std::vector<std::pair<std::string, float>> score_related_candidates(const std::vector<NoteCentroid>& entries,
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

ToolResult<std::vector<Json>> compute_related_notes(const McpServer& server, std::string_view path,
                                                    std::uint32_t limit) {
  auto pool = server_pool(server);
  if (!pool) return base::fail(pool.error());
  auto source_id = find_note_id(**pool, canonical_note_path(path));
  if (!source_id) return base::fail(source_id.error());
  if (!*source_id) return std::vector<Json>();
  auto fp = active_fingerprint(**pool);
  if (!fp) return base::fail(fp.error());
  CentroidList list = server.centroid_cache.get(*fp);
  if (!list) {
    auto built = build_centroids(**pool);
    if (!built) return base::fail(built.error());
    list = std::make_shared<const std::vector<NoteCentroid>>(std::move(*built));
    server.centroid_cache.put(*fp, list);
  }
  auto src = std::find_if(list->begin(), list->end(), [&](const NoteCentroid& c) { return c.note_id == **source_id; });
  if (src == list->end()) return std::vector<Json>();
  const float threshold = load_semantic_threshold(**pool);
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
  if (auto r = ensure_note_accessible(*server, args.path); !r) return base::fail(r.error());
  const std::uint32_t limit = std::clamp<std::uint32_t>(args.limit.value_or(5), 1, 20);
  auto related = compute_related_notes(*server, args.path, limit);
  std::vector<Json> list = related ? std::move(*related) : std::vector<Json>();
  Json out = Json::object();
  out["path"] = args.path;
  out["count"] = list.size();
  out["related"] = Json(std::move(list));
  return json_result(out);
}

}  // namespace velloran::mcp
