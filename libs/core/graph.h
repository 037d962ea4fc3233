// The link graph of the graph view, read from the index: every live note with its tags and the
// number of its resolved links, and every resolved wikilink as an edge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/db/pool.h"
#include "core/error.h"

namespace velloran::core {

// The two statements: every live note with its tags and weight, then every resolved wikilink.
inline constexpr std::string_view kGraphNodeSql =
    "SELECT n.id, n.title,\n"
    "                (SELECT GROUP_CONCAT(t.tag) FROM tags t WHERE t.note_id = n.id) AS tags_csv,\n"
    "                (SELECT COUNT(*) FROM links l\n"
    "                 WHERE (l.source_id = n.id OR l.target_id = n.id)\n"
    "                   AND l.target_id IS NOT NULL) AS weight\n"
    "         FROM notes n\n"
    "         WHERE n.deleted_at IS NULL\n"
    "         ORDER BY n.path";

inline constexpr std::string_view kGraphEdgeSql =
    "SELECT source_id, target_id FROM links\n"
    "         WHERE target_id IS NOT NULL AND link_type = 'wikilink'";

struct GraphNode {
  std::string id;
  std::string title;              // empty when the note has none
  std::vector<std::string> tags;  // trimmed, blank ones dropped, in the database's order
  std::uint32_t weight = 0;       // resolved link rows of any type with the note at either end

  bool operator==(const GraphNode&) const = default;
};

struct GraphEdge {
  std::string source;
  std::string target;

  bool operator==(const GraphEdge&) const = default;
};

struct GraphData {
  std::vector<GraphNode> nodes;  // live notes, by vault path
  std::vector<GraphEdge> edges;  // resolved wikilink rows, live ends or not

  bool operator==(const GraphData&) const = default;
};

// Two statements, no transaction: an index writer committing between them may leave edges to
// notes the node list does not hold. Sql for every database failure, text that is not UTF-8
// included.
base::Result<GraphData, VaultError> load_graph_data(const db::Pool& pool);

}  // namespace velloran::core
