// query_notes and vector_map: the alive notes a line of the query language selects, and the
// semantic map of the notes the front end names (positions, edges and clusters of their
// centroid vectors).
#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "app/commands/commands.h"
#include "app/commands/helpers.h"
#include "app/commands/query_scope.h"
#include "base/log.h"
#include "core/embed_index.h"
#include "core/notes.h"
#include "query/query.h"
#include "search/cluster.h"
#include "shell/runtime.h"

namespace velloran::app::commands {

namespace {

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += ',';
    out += id;
  }
  return out;
}

}  // namespace

Reply query_notes(CommandCall& call) {
  const auto text = call.arg<std::string>("query");
  base::log::Span span("query_notes", {{"query", text}});
  // Parsed first: a malformed line is refused even with no vault open.
  auto parsed = query::parse_query(text);
  if (!parsed) return base::fail(IpcError{"QuerySyntax", std::move(parsed.error()), false});
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  auto summaries = summaries_for_filters(vault->pool, parsed->filters);
  if (!summaries) return base::fail(ipc_error_from_vault_error(summaries.error()));

  std::vector<query::QueryNote> notes;
  notes.reserve(summaries->size());
  std::unordered_map<std::string, std::size_t> by_id;
  by_id.reserve(summaries->size());
  for (std::size_t i = 0; i < summaries->size(); ++i) {
    notes.push_back(query_note_from_summary((*summaries)[i]));
    by_id.emplace((*summaries)[i].id, i);
  }
  const auto kept = query::apply_query(*parsed, std::move(notes));
  std::vector<NoteSummary> out;
  out.reserve(kept.size());
  for (const auto& note : kept) {
    auto found = by_id.find(note.id);
    if (found != by_id.end()) out.push_back(note_summary_dto((*summaries)[found->second]));
  }
  return ok(out);
}

Reply vector_map(CommandCall& call) {
  const auto note_ids = call.arg<std::vector<std::string>>("note_ids");
  base::log::Span span("vector_map", {{"note_ids", joined(note_ids)}});
  auto vault = open_vault_pool(call.state());
  if (!vault) return base::fail(std::move(vault.error()));

  // Only the asked notes' vectors are read (the vault's whole list when it is cached already).
  auto centroids = core::note_centroids_of(*vault->centroids, vault->pool, note_ids);
  if (!centroids) return base::fail(ipc_error_from_vault_error(centroids.error()));
  std::vector<std::string> ids;
  std::vector<std::vector<float>> vectors;
  for (auto& c : *centroids) {
    ids.push_back(std::move(c.note_id));
    vectors.push_back(std::move(c.centroid));
  }
  if (ids.empty()) return ok(VectorMap{});

  // Read in pieces of bounded size by the core, so a large map never meets the variable limit.
  auto summaries = core::note_summaries_by_ids(vault->pool, ids);
  if (!summaries) return base::fail(ipc_error_from_vault_error(summaries.error()));
  std::unordered_map<std::string, std::pair<std::string, std::string>> shown;
  shown.reserve(summaries->size());
  for (auto& s : *summaries) shown.emplace(std::move(s.id), std::pair{std::move(s.title), std::move(s.path)});

  // The last layout is kept with the digest of its vectors: the same vectors again are answered
  // without computing it.
  auto job = shell::async_runtime().spawn_blocking([vectors = std::move(vectors), layouts = vault->layouts] {
    return layouts->get_or_compute(vectors, [](auto v) { return search::layout_vector_map(v); });
  });
  auto joined_layout = job.join();
  if (!joined_layout) {
    return base::fail(IpcError{"Internal", fmt::format("umap projection: {}", joined_layout.error().to_string()), false});
  }
  const search::VectorLayout* layout = joined_layout->get();

  VectorMap map;
  const std::size_t n = std::min(ids.size(), layout->positions.size());
  map.points.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto found = shown.find(ids[i]);
    VectorMapPoint point;
    point.note_id = ids[i];
    point.title = found != shown.end() ? found->second.first : ids[i];
    point.path = found != shown.end() ? found->second.second : std::string();
    point.x = layout->positions[i].first;
    point.y = layout->positions[i].second;
    point.cluster = i < layout->labels.size() ? static_cast<std::uint32_t>(layout->labels[i]) : 0;
    map.points.push_back(std::move(point));
  }
  map.edges.reserve(layout->edges.size());
  for (const auto& [a, b] : layout->edges) map.edges.push_back(VectorMapEdge{a, b});
  return ok(map);
}

}  // namespace velloran::app::commands
