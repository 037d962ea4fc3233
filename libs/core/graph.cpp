#include "core/graph.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <tuple>

#include "base/unicode.h"

namespace velloran::core {

namespace {

// Texts go out as JSON, which has no room for bytes that are not UTF-8.
db::SqlResult<void> check_text(std::string_view text, std::string_view column) {
  if (base::is_valid_utf8(text)) return {};
  return base::fail(db::SqlError::decode(fmt::format("{}: invalid UTF-8 text", column)));
}

std::vector<std::string> split_tags(std::string_view csv) {
  std::vector<std::string> tags;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = csv.find(',', start);
    const std::string_view piece = base::trim(csv.substr(start, comma == std::string_view::npos ? csv.npos : comma - start));
    if (!piece.empty()) tags.emplace_back(piece);
    if (comma == std::string_view::npos) return tags;
    start = comma + 1;
  }
}

db::SqlResult<GraphData> load(db::Connection& conn) {
  GraphData out;
  auto nodes = conn.query<std::string, std::optional<std::string>, std::optional<std::string>, std::int64_t>(kGraphNodeSql);
  if (!nodes) return base::fail(std::move(nodes.error()));
  out.nodes.reserve(nodes->size());
  for (auto& [id, title, tags_csv, weight] : *nodes) {
    GraphNode node;
    node.id = std::move(id);
    node.title = std::move(title).value_or("");
    if (tags_csv) node.tags = split_tags(*tags_csv);
    node.weight = static_cast<std::uint32_t>(std::clamp<std::int64_t>(weight, 0, UINT32_MAX));
    for (auto [text, column] : {std::pair{&node.id, "id"}, std::pair{&node.title, "title"}}) {
      if (auto ok = check_text(*text, column); !ok) return base::fail(std::move(ok.error()));
    }
    for (const auto& tag : node.tags) {
      if (auto ok = check_text(tag, "tags_csv"); !ok) return base::fail(std::move(ok.error()));
    }
    out.nodes.push_back(std::move(node));
  }
  auto edges = conn.query<std::string, std::string>(kGraphEdgeSql);
  if (!edges) return base::fail(std::move(edges.error()));
  out.edges.reserve(edges->size());
  for (auto& [source, target] : *edges) {
    if (auto ok = check_text(source, "source_id"); !ok) return base::fail(std::move(ok.error()));
    if (auto ok = check_text(target, "target_id"); !ok) return base::fail(std::move(ok.error()));
    out.edges.push_back(GraphEdge{std::move(source), std::move(target)});
  }
  return out;
}

}  // namespace

base::Result<GraphData, VaultError> load_graph_data(const db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(VaultError(conn.error()));
  auto data = load(**conn);
  if (!data) return base::fail(VaultError(data.error()));
  return std::move(*data);
}

}  // namespace velloran::core
