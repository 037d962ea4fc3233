// A UMAP-style embedding of a k-nearest-neighbour graph into two dimensions: per-point smooth
// neighbour distances turn the graph into a fuzzy set of weighted edges, a spectral layout of
// that graph (randomized SVD with LAPACK) gives the start, and stochastic gradient descent with
// negative sampling pulls neighbours together and pushes random pairs apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "search/knn_graph.h"

namespace velloran::search {

// Small, fast pseudo-random generator (SplitMix64); enough for sampling, not for secrets.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // Uniform in [0, 1).
  double uniform();
  double normal();
  // Uniform in [0, bound); bound > 0.
  std::size_t below(std::size_t bound);

 private:
  std::uint64_t state_;
};

// Symmetric weighted graph in compressed rows: the neighbours of point i are the entries from
// offsets[i] to offsets[i + 1], in ascending column order.
struct FuzzyGraph {
  std::vector<std::size_t> offsets;
  std::vector<std::uint32_t> columns;
  std::vector<float> weights;
  std::size_t size() const { return offsets.empty() ? 0 : offsets.size() - 1; }
};

// Membership strengths exp(-(d - rho_i) / sigma_i) of each directed neighbour edge, combined
// over both directions by the fuzzy union a + b - ab.
FuzzyGraph fuzzy_graph(const KnnGraph& knn);

using Point2 = std::array<float, 2>;

// Two leading non-trivial eigenvectors of the graph's normalised adjacency, scaled to the range
// [-10, 10] with a little noise. Empty when a factorisation fails or the result is not finite.
std::optional<std::vector<Point2>> spectral_layout(const FuzzyGraph& graph, SplitMix64& rng);

// The embedding of the neighbour graph. Empty when it fails (a coordinate not finite).
std::optional<std::vector<Point2>> embed_graph(const KnnGraph& knn, std::uint64_t seed);

}  // namespace velloran::search
