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

// The graph in the form the graph view draws from: notes by their place in `ids`, edges as pairs
// of places. Every live note comes first, in vault-path order, with its title, tags and weight at
// the same place of `titles`, `tags` and `weights`; after them come the ids that edges name but
// that are no live note (a link from or to a note in the trash), in the order the edges first
// name them. So `titles.size()` is the number of live notes, and an edge whose end is at or past
// it leads outside them.
struct GraphData {
  std::vector<std::string> ids;
  std::vector<std::string> titles;              // empty when the note has none
  std::vector<std::vector<std::string>> tags;   // trimmed, blank ones dropped, in the database's order
  std::vector<std::uint32_t> weights;           // resolved link rows of any type with the note at either end
  std::vector<std::uint32_t> edges;             // source, target, source, target, ... in database order

  std::size_t node_count() const { return titles.size(); }
  std::size_t edge_count() const { return edges.size() / 2; }

  bool operator==(const GraphData&) const = default;
};

// Two statements, no transaction: an index writer committing between them may leave edges to
// notes the node list does not hold. Sql for every database failure, text that is not UTF-8
// included. The rows are read in place and each id is stored once, so the memory used is about
// that of the ids, titles and tags themselves plus eight bytes an edge.
base::Result<GraphData, VaultError> load_graph_data(const db::Pool& pool);

}  // namespace velloran::core
