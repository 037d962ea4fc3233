/*
 * Builds, for every row of a point set, a list of its approximately nearest other rows, and stores
 * the lists back to back in flat arrays. All rows go into the index before the first query, so a
 * row can also find rows inserted after it. Any failure discards the partly filled graph and gives
 * nullopt.
 */
#include "search/knn_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/hnsw.h"

namespace velloran::search {
namespace {

constexpr std::size_t kLinks = 48;
constexpr std::size_t kConstructionWidth = 100;
// Search width of the neighbour queries: well above 16 results for a near-exact graph.
constexpr std::size_t kQueryWidth = 64;

bool all_finite(const PointRows& points) {
  for (std::size_t i = 0; i < points.rows; ++i) {
    const float* r = points.row(i);
    for (std::size_t c = 0; c < points.dim; ++c) {
      if (!std::isfinite(r[c])) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<KnnGraph> build_knn_graph(const PointRows& points, const KnnOptions& options) {
  const std::size_t n = points.rows;
  if (n < 2 || points.dim == 0 || options.neighbours == 0 || !all_finite(points)) {
    return std::nullopt;
  }
  // A point has at most n - 1 others: 10 points with 15 requested neighbours give k = 9.
  const std::size_t k = std::min(options.neighbours, n - 1);
  KnnGraph graph;
  auto index = platform::HnswGraph::create(
      {.dim = points.dim, .distance = platform::HnswDistance::SquaredL2, .links = kLinks,
       .ef_construction = kConstructionWidth},
      n);
  if (!index) return std::nullopt;
  const bool inserted = index->add_all(
      n, [&](std::size_t i) { return std::pair{points.row(i), i}; }, options.threads);
  if (!inserted) return std::nullopt;

  graph.offsets.reserve(n + 1);
  graph.ids.reserve(n * k);
  graph.distances.reserve(n * k);
  graph.offsets.push_back(0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto found = index->search(points.row(i), k + 1, kQueryWidth);
    std::size_t taken = 0;
    for (const auto& [squared, label] : found) {
      // The point itself is usually the first hit; among duplicates it may be missing, and
      // then the k nearest others are taken.
      if (label == i || taken == k) continue;
      graph.ids.push_back(static_cast<std::uint32_t>(label));
      // A squared distance below zero would turn into NaN under the root, so it counts as 0.
      graph.distances.push_back(std::sqrt(std::max(squared, 0.0f)));
      ++taken;
    }
    if (taken == 0) return std::nullopt;
    // Closes the list of point i, so offsets ends up with n + 1 entries; a list may hold fewer
    // than k.
    graph.offsets.push_back(graph.ids.size());
  }
  return graph;
}

}  // namespace velloran::search
