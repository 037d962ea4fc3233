// The link graph of the graph view, read from the index: every live note with its tags and the
// number of its resolved links, and every resolved wikilink as an edge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/db/pool.h"
#include "core/error.h"

namespace velloran::core {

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
