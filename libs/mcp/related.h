// Notes related to a note by the centroids of their stored chunk embeddings; needs no model,
// only stored vectors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/db/pool.h"
#include "mcp/centroid_cache.h"
#include "mcp/note_access.h"

namespace velloran::mcp {

// The "semantic_threshold" setting when it is a number in [0, 1]; 0.35 otherwise.
float load_semantic_threshold(const core::db::Pool& pool);

// The active embeddings' (count, largest updated_at).
ToolResult<Fingerprint> active_fingerprint(const core::db::Pool& pool);

// Little-endian 32-bit floats; trailing bytes that make no whole float are ignored.
std::vector<float> decode_vector(const std::vector<std::uint8_t>& bytes);

// One unit-length mean vector per live note with active chunk embeddings.
ToolResult<std::vector<NoteCentroid>> build_centroids(const core::db::Pool& pool);

// (note id, cosine score) of every entry other than the source and locked notes scoring at
// least `threshold`, in entry order.
std::vector<std::pair<std::string, float>> score_related_candidates(const std::vector<NoteCentroid>& entries,
                                                                    std::string_view source_id,
                                                                    const std::unordered_set<std::string>& locked,
                                                                    const std::vector<float>& source,
                                                                    float threshold);

// Up to `limit` note objects with "similarity", most similar first.
ToolResult<std::vector<Json>> compute_related_notes(const McpServer& server, std::string_view path,
                                                    std::uint32_t limit);

}  // namespace velloran::mcp
