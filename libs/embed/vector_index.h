// The in-memory HNSW index over the active chunk vectors, keyed by the chunks' content hashes:
// built once from a list of rows, searched by cosine similarity, never changed afterwards.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velloran::embed {

struct VectorHit {
  std::string content_hash;
  float score;  // 1 - cosine distance
};

class VectorIndex {
 public:
  struct Graph;
  VectorIndex();
  VectorIndex(VectorIndex&&) noexcept;
  VectorIndex& operator=(VectorIndex&&) noexcept;
  ~VectorIndex();

  // Content hash of every row, by row position (the point id).
  std::vector<std::string> ids;

  // Number of points in the graph.
  std::size_t size() const;
  // Number of values per vector (0 when the index is empty).
  std::size_t dimension() const;

  Graph* graph() const { return graph_.get(); }
  void set_graph(std::unique_ptr<Graph> g);

 private:
  std::unique_ptr<Graph> graph_;
};

// Cosine distance as the index computes it: products in single precision summed in double;
// 1 - dot / sqrt(|a|^2 |b|^2), raised to 0 when negative. A vector of all zeros has no direction:
// its distance to anything is 1 (similarity 0).
float cosine_distance(const float* a, const float* b, std::size_t n);

// Builds the index: 16 links per node, 200 candidates while inserting, layers drawn at random
// (seeded from the operating system). Rows whose vectors are empty, hold non-finite values or have
// another length than the first usable row are left out of the graph (their id is kept).
VectorIndex build_vector_index(const std::vector<std::pair<std::string, std::vector<float>>>& rows);

// The `k` nearest rows with a score of at least `min_score`, best first; search breadth
// max(4k, 50). A query of all zeros, or of another length than the index's vectors, finds nothing.
std::vector<VectorHit> search_vector_index(const VectorIndex& index, const std::vector<float>& query, std::size_t k,
                                           float min_score);

}  // namespace velloran::embed
