#include "search/knn_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>

#include "embed/vector_index.h"

namespace velloran::search {
namespace {

// The vector map's neighbour graph and the semantic search's vector index share one HNSW module,
// and the desktop program holds both: this binary links the two. On unit vectors Euclidean and
// cosine neighbours are the same, so the two must agree.
TEST(KnnGraph, AgreesWithTheVectorIndexOnUnitVectors) {
  const std::size_t n = 400, dim = 24, k = 8;
  std::mt19937 gen(5);
  std::normal_distribution<float> normal;
  std::vector<float> rows(n * dim);
  std::vector<std::pair<std::string, std::vector<float>>> index_rows;
  for (std::size_t i = 0; i < n; ++i) {
    float norm = 0;
    for (std::size_t c = 0; c < dim; ++c) {
      rows[i * dim + c] = normal(gen);
      norm += rows[i * dim + c] * rows[i * dim + c];
    }
    for (std::size_t c = 0; c < dim; ++c) rows[i * dim + c] /= std::sqrt(norm);
    index_rows.emplace_back(std::to_string(i), std::vector<float>(rows.begin() + i * dim, rows.begin() + (i + 1) * dim));
  }
  const auto graph = build_knn_graph({rows.data(), n, dim, dim}, {.neighbours = k, .threads = 2});
  ASSERT_TRUE(graph);
  const embed::VectorIndex index = embed::build_vector_index(index_rows, 2);

  std::size_t same = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::set<std::string> from_index;
    for (const auto& hit : embed::search_vector_index(index, index_rows[i].second, k + 1, -1.0f)) {
      if (hit.content_hash != index_rows[i].first) from_index.insert(hit.content_hash);
    }
    for (std::size_t e = graph->offsets[i]; e < graph->offsets[i + 1]; ++e) {
      same += from_index.count(std::to_string(graph->ids[e]));
    }
  }
  EXPECT_GE(static_cast<double>(same) / static_cast<double>(n * k), 0.95);
}

}  // namespace
}  // namespace velloran::search
