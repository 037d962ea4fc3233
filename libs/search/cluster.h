// The vector map's computation: places one vector per note on a plane (fixed places, a
// principal-component projection, or a UMAP-style embedding of a nearest-neighbour graph),
// links each point to its most similar points and groups the points by k-means. It reads and
// writes nothing, keeps no state and never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace velloran::search {

struct VectorLayout {
  // Every list is indexed like the input vectors.
  std::vector<std::pair<float, float>> positions;
  // Undirected links, first < second, each pair once, in no particular order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  std::vector<std::size_t> labels;
};

struct LayoutOptions {
  // Seed of the graph embedding's randomness; a fresh random seed when empty.
  std::optional<std::uint64_t> seed;
  // Threads that insert into the neighbour index; 0 means one per hardware thread. With one
  // thread and a seed the whole layout is reproducible.
  unsigned insert_threads = 0;
};

// Positions, edges and cluster labels of the given vectors. The dimension is the length of
// the first vector; no step reads past the end of a shorter vector.
VectorLayout layout_vector_map(std::span<const std::vector<float>> vectors,
                               const LayoutOptions& options = {});

// Projection of every vector onto the two leading principal components.
std::vector<std::pair<float, float>> pca_project(std::span<const std::vector<float>> vectors);

// Leading eigenvector of the centred vectors' scatter matrix by at most 64 power iterations,
// kept orthogonal to `previous` unless that is empty.
std::vector<double> power_iteration(std::span<const std::vector<double>> centred, std::size_t dim,
                                    std::span<const double> previous = {});

// Mean squared distance of the vectors from their mean (first `dim` components).
double vector_spread(std::span<const std::vector<float>> vectors);

// Each point linked to the four others with the largest dot products (ties: lower index).
std::vector<std::pair<std::uint32_t, std::uint32_t>> similarity_edges(
    std::span<const std::vector<float>> vectors);

// Number of k-means clusters for n points.
std::size_t cluster_count(std::size_t n);

// Farthest-point seeding: the indexes of the points that become centres, at most k of them.
std::vector<std::size_t> seed_centres(std::span<const std::vector<float>> vectors, std::size_t k);

// k-means labels with cluster_count(n) clusters (every label 0 for a single point).
std::vector<std::size_t> kmeans_labels(std::span<const std::vector<float>> vectors);

}  // namespace velloran::search
