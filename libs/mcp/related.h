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
#include "core/embed_index.h"
#include "mcp/note_access.h"

namespace velloran::mcp {

// (note id, cosine score) of every entry other than the source and locked notes scoring at
// least `threshold`, in entry order.
std::vector<std::pair<std::string, float>> score_related_candidates(const std::vector<core::NoteCentroid>& entries,
                                                                    std::string_view source_id,
                                                                    const std::unordered_set<std::string>& locked,
                                                                    const std::vector<float>& source,
                                                                    float threshold);

// Up to `limit` note objects with "similarity", most similar first; none for a path through a
// link.
ToolResult<std::vector<Json>> compute_related_notes(const McpServer& server, const NotePath& note,
                                                    std::uint32_t limit);

}  // namespace velloran::mcp
