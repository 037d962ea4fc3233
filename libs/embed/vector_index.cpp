#include "embed/vector_index.h"

#include <hnswlib.h>

#include <algorithm>
#include <cmath>
#include <queue>
#include <random>

namespace velloran::embed {

float cosine_distance(const float* a, const float* b, std::size_t n) {
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    dot += static_cast<double>(a[i] * b[i]);
    na += static_cast<double>(a[i] * a[i]);
    nb += static_cast<double>(b[i] * b[i]);
  }
  if (!(na > 0) || !(nb > 0)) return 1.0f;
  double d = 1.0 - dot / std::sqrt(na * nb);
  return static_cast<float>(d < 0 ? 0.0 : d);
}

namespace {

bool usable(const std::vector<float>& v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// The graph holds unit-length copies, so that its cosine distance is one minus a plain dot
// product, which the graph computes with vector instructions. A zero vector stays zero: its
// distance to everything is 1, as cosine_distance has it.
std::vector<float> unit(const std::vector<float>& v) {
  double norm = 0;
  for (float x : v) norm += static_cast<double>(x) * x;
  std::vector<float> out(v.size(), 0.0f);
  if (!(norm > 0)) return out;
  const double scale = 1.0 / std::sqrt(norm);
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<float>(v[i] * scale);
  return out;
}

}  // namespace

struct VectorIndex::Graph {
  std::size_t dim;
  hnswlib::InnerProductSpace space;
  hnswlib::HierarchicalNSW<float> hnsw;
  Graph(std::size_t d, std::size_t capacity, std::size_t seed)
      : dim(d), space(d), hnsw(&space, capacity, 16, 200, seed) {}
};

VectorIndex::VectorIndex() = default;
VectorIndex::VectorIndex(VectorIndex&&) noexcept = default;
VectorIndex& VectorIndex::operator=(VectorIndex&&) noexcept = default;
VectorIndex::~VectorIndex() = default;
void VectorIndex::set_graph(std::unique_ptr<Graph> g) { graph_ = std::move(g); }
std::size_t VectorIndex::size() const { return graph_ ? graph_->hnsw.cur_element_count : 0; }
std::size_t VectorIndex::dimension() const { return graph_ ? graph_->dim : 0; }

VectorIndex build_vector_index(const std::vector<std::pair<std::string, std::vector<float>>>& rows) {
  VectorIndex index;
  index.ids.reserve(rows.size());
  std::size_t dim = 0;
  for (const auto& [hash, vec] : rows) {
    if (usable(vec)) {
      dim = vec.size();
      break;
    }
  }
  if (dim > 0) {
    std::random_device os_random;
    std::size_t seed = (static_cast<std::size_t>(os_random()) << 32) ^ os_random();
    auto graph = std::make_unique<VectorIndex::Graph>(dim, std::max<std::size_t>(rows.size(), 1), seed);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& vec = rows[i].second;
      if (vec.size() != dim || !usable(vec)) continue;
      try {
        graph->hnsw.addPoint(unit(vec).data(), i);
      } catch (const std::exception&) {
        // Only a full graph throws here, and its capacity is the number of rows.
      }
    }
    index.set_graph(std::move(graph));
  }
  for (const auto& row : rows) index.ids.push_back(row.first);
  return index;
}

std::vector<VectorHit> search_vector_index(const VectorIndex& index, const std::vector<float>& query, std::size_t k,
                                           float min_score) {
  std::vector<VectorHit> hits;
  const std::size_t points = index.size();
  if (k == 0 || points == 0) return hits;
  if (query.size() != index.dimension() || !usable(query)) return hits;
  if (std::all_of(query.begin(), query.end(), [](float x) { return x == 0.0f; })) return hits;
  const std::size_t kk = std::min(k, points);
  const std::size_t ef = std::max<std::size_t>(4 * kk, 50);
  // Asking for `ef` answers makes the graph search with that breadth without touching the
  // index's shared setting, so concurrent searches never disturb each other.
  std::priority_queue<std::pair<float, hnswlib::labeltype>> found;
  try {
    found = index.graph()->hnsw.searchKnn(unit(query).data(), ef);
  } catch (const std::exception&) {
    return hits;  // a damaged graph; never expected
  }
  std::vector<std::pair<float, std::size_t>> nearest;
  nearest.reserve(found.size());
  while (!found.empty()) {
    nearest.emplace_back(found.top().first, found.top().second);
    found.pop();
  }
  std::reverse(nearest.begin(), nearest.end());  // ascending distance
  if (nearest.size() > kk) nearest.resize(kk);
  for (auto [dist, label] : nearest) {
    const float score = std::min(1.0f, 1.0f - dist);  // rounding can take a dot product past 1
    if (score >= min_score) hits.push_back(VectorHit{index.ids[label], score});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const VectorHit& a, const VectorHit& b) { return a.score > b.score; });
  return hits;
}

}  // namespace velloran::embed
