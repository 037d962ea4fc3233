// The k-nearest-neighbour graph behind the vector map's graph embedding, found with an HNSW
// index (Euclidean distance) whose points are inserted in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velloran::search {

// n points of `dim` floats each, row i starting at data + i * stride.
struct PointRows {
  const float* data = nullptr;
  std::size_t rows = 0;
  std::size_t dim = 0;
  std::size_t stride = 0;
  const float* row(std::size_t i) const { return data + i * stride; }
};

// Neighbours of every point, nearest first: those of point i are the entries from offsets[i]
// to offsets[i + 1]. Distances are Euclidean (not squared).
struct KnnGraph {
  std::vector<std::size_t> offsets;
  std::vector<std::uint32_t> ids;
  std::vector<float> distances;
  std::size_t size() const { return offsets.empty() ? 0 : offsets.size() - 1; }
};

struct KnnOptions {
  std::size_t neighbours = 15;
  // Threads that insert points; 0 means one per hardware thread.
  unsigned threads = 0;
};

// Empty when the graph cannot be built: a component is not finite, the index fails, or some
// point ends up without any neighbour.
std::optional<KnnGraph> build_knn_graph(const PointRows& points, const KnnOptions& options);

}  // namespace velloran::search
