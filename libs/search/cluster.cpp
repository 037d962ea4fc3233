/*
 * Computes a map of vectors: a place on the plane, links to similar points and a cluster label for
 * each. layout_vector_map picks the placement by the number of points and their spread, using
 * fixed places, pca_project or graph_positions, with the projection as fallback when the graph
 * route yields nothing. Edges and labels are then computed from the input vectors, not from the
 * positions, so they are the same whichever placement ran. Vectors may differ in length, and the
 * helpers therefore cut each loop to the components available. Randomness enters only through the
 * graph embedding.
 */
#include "search/cluster.h"

#include <cblas.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "search/graph_embed.h"
#include "search/knn_graph.h"

namespace velloran::search {
namespace {

// Sets of 3 to 49 points are projected; 50 is the first size that can take the graph route.
constexpr std::size_t kProjectionBelow = 50;
// Compared with the mean squared distance from vector_spread, so it is in squared units.
constexpr double kMinSpread = 1e-5;
constexpr std::size_t kGraphNeighbours = 15;
// Fixes the size of the per-point arrays in similarity_edges; the header promises four links, so
// the two have to change together.
constexpr std::size_t kEdgesPerPoint = 4;
constexpr int kPowerIterations = 64;
constexpr int kMaxKmeansIterations = 30;
// Tile of the similarity matrix computed at once (1 MiB of products).
constexpr std::size_t kSimilarityRows = 256;
constexpr std::size_t kSimilarityColumns = 1024;

// Squared Euclidean distance over the first `n` components, in single precision. Eight running
// sums keep the loop vectorisable and the result independent of where the vectors sit.
float squared_distance(const float* a, const float* b, std::size_t n) {
  std::array<float, 8> acc{};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (std::size_t l = 0; l < 8; ++l) {
      const float d = a[i + l] - b[i + l];
      acc[l] += d * d;
    }
  }
  // The fewer than eight components left over go into the first sums: with n = 10 the block loop
  // handles 0 to 7, and components 8 and 9 are added to acc[0] and acc[1].
  for (std::size_t l = 0; i < n; ++i, ++l) {
    const float d = a[i] - b[i];
    acc[l] += d * d;
  }
  // Float addition is not associative, so another grouping could change the last bits and with
  // them a tie between two centres.
  return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

// Compares only the components both vectors have; a missing component adds no distance.
float squared_distance(const std::vector<float>& a, const std::vector<float>& b) {
  return squared_distance(a.data(), b.data(), std::min(a.size(), b.size()));
}

double dot(const std::vector<double>& a, std::span<const double> b) {
  const std::size_t n = std::min(a.size(), b.size());
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

double norm(const std::vector<double>& v) { return std::sqrt(dot(v, v)); }

// v <- v - (v . p) p over the components both have.
void remove_component(std::vector<double>& v, std::span<const double> p) {
  // The formula removes the whole component only if p has unit length, which holds for a
  // normalised result of power_iteration.
  const double along = dot(v, p);
  const std::size_t n = std::min(v.size(), p.size());
  for (std::size_t i = 0; i < n; ++i) v[i] -= along * p[i];
}

std::size_t dimension(std::span<const std::vector<float>> vectors) {
  return vectors.empty() ? 0 : vectors.front().size();
}

std::vector<double> mean_vector(std::span<const std::vector<float>> vectors, std::size_t dim) {
  std::vector<double> mean(dim, 0.0);
  for (const auto& v : vectors) {
    const std::size_t n = std::min(v.size(), dim);
    for (std::size_t c = 0; c < n; ++c) mean[c] += v[c];
  }
  // Divides by the number of all vectors, so a component missing from a short vector counts as
  // zero in the mean. For an empty list the callers' dim is 0 and there is nothing to divide.
  for (double& m : mean) m /= static_cast<double>(vectors.size());
  return mean;
}

// The vectors as rows of one zero-padded matrix of width `width` (at least 1).
std::vector<float> padded_rows(std::span<const std::vector<float>> vectors, std::size_t width) {
  std::vector<float> rows(vectors.size() * width, 0.0f);
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const std::size_t n = std::min(vectors[i].size(), width);
    std::copy_n(vectors[i].begin(), n, rows.begin() + static_cast<std::ptrdiff_t>(i * width));
  }
  return rows;
}

// A similarity outranks another when it is larger; a NaN ranks below every number.
bool outranks(float a, float b) { return std::isnan(b) ? !std::isnan(a) : a > b; }

// Returns nothing when either the neighbour graph or its embedding is unavailable, which the
// caller answers with the projection.
std::optional<std::vector<std::pair<float, float>>> graph_positions(
    std::span<const std::vector<float>> vectors, std::size_t dim, const LayoutOptions& options) {
  // Keeps the matrix at least one column wide when the first vector is empty.
  const std::size_t width = std::max<std::size_t>(dim, 1);
  const std::vector<float> rows = padded_rows(vectors, width);
  // Points into rows, which therefore has to stay alive and unchanged while the graph is built.
  const PointRows points{rows.data(), vectors.size(), width, width};
  const auto knn = build_knn_graph(points, {kGraphNeighbours, options.insert_threads});
  if (!knn) return std::nullopt;
  // Without a given seed, two 32-bit draws fill the upper and lower half, so each call may place
  // the points differently.
  const std::uint64_t seed = options.seed ? *options.seed
                                          : (static_cast<std::uint64_t>(std::random_device{}()) << 32) |
                                                std::random_device{}();
  const auto embedded = embed_graph(*knn, seed);
  if (!embedded) return std::nullopt;
  std::vector<std::pair<float, float>> positions;
  positions.reserve(embedded->size());
  for (const auto& p : *embedded) positions.emplace_back(p[0], p[1]);
  return positions;
}

}  // namespace

// Multiplies by the scatter matrix without building it: each round sums (c . v) c over the centred
// vectors, which costs points times dim rather than dim squared of memory.
std::vector<double> power_iteration(std::span<const std::vector<double>> centred, std::size_t dim,
                                    std::span<const double> previous) {
  std::vector<double> v(dim);
  // A fixed start of 1, 2, ... 7, 1, 2 ... makes the result, including its sign, repeatable, and
  // no component starts at zero.
  for (std::size_t i = 0; i < dim; ++i) v[i] = static_cast<double>(i % 7 + 1);
  if (!previous.empty()) remove_component(v, previous);
  // Removing `previous` can leave nothing to normalise. With dim 1 and previous {1} the start
  // becomes {0}, and the function returns that zero vector, so the second coordinate of every
  // point is 0.
  if (const double n = norm(v); n > 1e-12) {
    for (double& x : v) x /= n;
  }
  std::vector<double> w(dim);
  for (int iter = 0; iter < kPowerIterations; ++iter) {
    std::fill(w.begin(), w.end(), 0.0);
    for (const auto& c : centred) {
      const double s = dot(c, v);
      const std::size_t n = std::min(c.size(), dim);
      for (std::size_t i = 0; i < n; ++i) w[i] += s * c[i];
    }
    // Repeated every round because rounding brings back a trace of the earlier direction, which
    // has the larger eigenvalue and would grow until it took over.
    if (!previous.empty()) remove_component(w, previous);
    const double n = norm(w);
    // No variance is left in the remaining directions. Returning the current v avoids a division
    // by almost zero.
    if (n < 1e-12) return v;
    for (std::size_t i = 0; i < dim; ++i) v[i] = w[i] / n;
  }
  return v;
}

std::vector<std::pair<float, float>> pca_project(std::span<const std::vector<float>> vectors) {
  const std::size_t dim = dimension(vectors);
  const std::vector<double> mean = mean_vector(vectors, dim);
  std::vector<std::vector<double>> centred;
  centred.reserve(vectors.size());
  for (const auto& v : vectors) {
    const std::size_t n = std::min(v.size(), dim);
    // Keeps the vector's own shorter length, so later dot products skip the components it lacks.
    std::vector<double> c(n);
    for (std::size_t i = 0; i < n; ++i) c[i] = v[i] - mean[i];
    centred.push_back(std::move(c));
  }
  const std::vector<double> p1 = power_iteration(centred, dim);
  const std::vector<double> p2 = power_iteration(centred, dim, p1);
  std::vector<std::pair<float, float>> out;
  out.reserve(centred.size());
  for (const auto& c : centred) {
    out.emplace_back(static_cast<float>(dot(c, p1)), static_cast<float>(dot(c, p2)));
  }
  return out;
}

double vector_spread(std::span<const std::vector<float>> vectors) {
  if (vectors.empty()) return 0.0;
  const std::size_t dim = dimension(vectors);
  const std::vector<double> mean = mean_vector(vectors, dim);
  double total = 0.0;
  for (const auto& v : vectors) {
    const std::size_t n = std::min(v.size(), dim);
    for (std::size_t c = 0; c < n; ++c) {
      const double d = v[c] - mean[c];
      total += d * d;
    }
  }
  return total / static_cast<double>(vectors.size());
}

// Each point keeps a short sorted list of its best partners, filled from blocks of dot products,
// and the lists are then merged into one set of pairs. A link needs only one side to choose it, so
// a popular point can end up with far more than four.
std::vector<std::pair<std::uint32_t, std::uint32_t>> similarity_edges(
    std::span<const std::vector<float>> vectors) {
  const std::size_t n = vectors.size();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  if (n < 2) return edges;
  // Zero padding makes every row as long as the longest; the padded products add nothing, so a
  // dot product covers exactly the components both vectors have.
  std::size_t width = 1;
  // Uses the longest vector, not the first one as the projection and the clustering do.
  for (const auto& v : vectors) width = std::max(width, v.size());
  const std::vector<float> rows = padded_rows(vectors, width);

  // The best few candidates of every point, best first: higher similarity, then lower index,
  // which is the order a stable sort by similarity over ascending indexes gives.
  std::vector<std::array<std::uint32_t, kEdgesPerPoint>> best(n);
  std::vector<std::array<float, kEdgesPerPoint>> best_value(n);
  // Number of filled slots per point; slots from held[i] on hold no candidate and must not be
  // compared.
  std::vector<std::uint8_t> held(n, 0);
  auto offer = [&](std::size_t i, std::uint32_t j, float s) {
    auto& ids = best[i];
    auto& values = best_value[i];
    // Equal values, or two NaNs, outrank neither way, and then the lower index wins: 0.5 from
    // point 2 goes ahead of 0.5 from point 7.
    auto ahead = [&](std::size_t at) {
      return outranks(s, values[at]) || (!outranks(values[at], s) && j < ids[at]);
    };
    std::size_t at = held[i];
    // A full list gives up its last entry, but only to a better candidate. Otherwise the list
    // grows by one slot.
    if (at == kEdgesPerPoint) {
      if (!ahead(at - 1)) return;
      --at;
    } else {
      ++held[i];
    }
    for (; at > 0 && ahead(at - 1); --at) {
      ids[at] = ids[at - 1];
      values[at] = values[at - 1];
    }
    ids[at] = j;
    values[at] = s;
  };

  // Each product once: a tile of rows against the same rows and every later row, a few
  // thousand columns at a time, so that the scratch stays the same size for any n.
  const std::size_t rows_per_tile = std::min(kSimilarityRows, n);
  const std::size_t columns_per_tile = std::min(kSimilarityColumns, n);
  std::vector<float> products(rows_per_tile * columns_per_tile);
  for (std::size_t first = 0; first < n; first += rows_per_tile) {
    const std::size_t count = std::min(rows_per_tile, n - first);
    // Starts at the tile's own rows: products with earlier rows were already computed when those
    // rows had their turn.
    for (std::size_t column = first; column < n; column += columns_per_tile) {
      const std::size_t columns = std::min(columns_per_tile, n - column);
      // The output stride is the current `columns`, which is smaller in the last tile, so the
      // reading index below has to use the same value. Beta 0 overwrites the previous tile's
      // products.
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(count), static_cast<int>(columns),
                  static_cast<int>(width), 1.0f, rows.data() + first * width, static_cast<int>(width),
                  rows.data() + column * width, static_cast<int>(width), 0.0f, products.data(),
                  static_cast<int>(columns));
      for (std::size_t r = 0; r < count; ++r) {
        const std::size_t i = first + r;
        // Starts just right of the diagonal, leaving out self-products and mirrored pairs. With
        // column 256 and i = 260, c starts at 5, which is j = 261. The test for i < column also
        // keeps the unsigned subtraction from wrapping.
        for (std::size_t c = i < column ? 0 : i + 1 - column; c < columns; ++c) {
          const std::size_t j = column + c;
          const float s = products[r * columns + c];
          // The product is symmetric, so one value serves both points.
          offer(i, static_cast<std::uint32_t>(j), s);
          offer(j, static_cast<std::uint32_t>(i), s);
        }
      }
    }
  }
  edges.reserve(n * kEdgesPerPoint);
  for (std::size_t i = 0; i < n; ++i) {
    const auto a = static_cast<std::uint32_t>(i);
    for (std::size_t t = 0; t < held[i]; ++t) edges.emplace_back(std::min(a, best[i][t]), std::max(a, best[i][t]));
  }
  // Two points that chose each other produced the same pair twice. unique removes only
  // neighbouring duplicates, hence the sort.
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return edges;
}

// The rounded square root, held between 3 and 8: 12 points give 3.46 and so 3, 13 give 3.61 and so
// 4. Small sets get at most one cluster per point, and none for n = 0.
std::size_t cluster_count(std::size_t n) {
  if (n <= 5) return std::min<std::size_t>(n, 3);
  const auto k = static_cast<std::size_t>(std::lround(std::sqrt(static_cast<float>(n))));
  return std::clamp<std::size_t>(k, 3, 8);
}

std::vector<std::size_t> seed_centres(std::span<const std::vector<float>> vectors, std::size_t k) {
  std::vector<std::size_t> seeds;
  if (vectors.empty() || k == 0) return seeds;
  const std::size_t dim = dimension(vectors);
  auto centre_of = [&](std::size_t i) {
    const auto& v = vectors[i];
    return std::span<const float>(v.data(), std::min(v.size(), dim));
  };
  auto distance_to = [&](std::size_t i, std::span<const float> centre) {
    return squared_distance(vectors[i].data(), centre.data(), std::min(vectors[i].size(), centre.size()));
  };
  // Starting from point 0 rather than a random one keeps the labels repeatable.
  seeds.push_back(0);
  std::vector<float> nearest(vectors.size());
  for (std::size_t i = 0; i < vectors.size(); ++i) nearest[i] = distance_to(i, centre_of(0));
  while (seeds.size() < k) {
    float largest = -1.0f;
    std::size_t farthest = 0;
    for (std::size_t i = 0; i < nearest.size(); ++i) {
      // The strict comparison gives a tie to the lowest index.
      if (nearest[i] > largest) {
        largest = nearest[i];
        farthest = i;
      }
    }
    // Every point already coincides with a centre over the components compared, so another seed
    // would duplicate one. The result then has fewer than k entries.
    if (largest <= 0.0f) break;
    seeds.push_back(farthest);
    const auto centre = centre_of(farthest);
    for (std::size_t i = 0; i < vectors.size(); ++i) {
      // Only the newest centre can shorten a distance, so earlier centres need no second look.
      nearest[i] = std::min(nearest[i], distance_to(i, centre));
    }
  }
  return seeds;
}

std::vector<std::size_t> kmeans_labels(std::span<const std::vector<float>> vectors) {
  const std::size_t n = vectors.size();
  std::vector<std::size_t> labels(n, 0);
  const std::size_t k = cluster_count(n);
  if (k <= 1) return labels;
  const std::size_t dim = dimension(vectors);

  std::vector<std::vector<float>> centres;
  for (std::size_t s : seed_centres(vectors, k)) {
    const auto& v = vectors[s];
    centres.emplace_back(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), dim)));
  }
  // One row of dim sums per centre. Sized by the centres actually found, which may be fewer than
  // cluster_count asked for.
  std::vector<float> sums(centres.size() * dim);
  std::vector<std::size_t> counts(centres.size());
  for (int iter = 0; iter < kMaxKmeansIterations; ++iter) {
    bool changed = false;
    for (std::size_t i = 0; i < n; ++i) {
      float best = std::numeric_limits<float>::max();
      std::size_t label = 0;
      for (std::size_t c = 0; c < centres.size(); ++c) {
        const float d = squared_distance(vectors[i], centres[c]);
        // Strictly nearer, so a point equally far from two centres goes to the one with the lower
        // index.
        if (d < best) {
          best = d;
          label = c;
        }
      }
      if (label != labels[i]) {
        labels[i] = label;
        changed = true;
      }
    }
    std::fill(sums.begin(), sums.end(), 0.0f);
    std::fill(counts.begin(), counts.end(), 0);
    for (std::size_t i = 0; i < n; ++i) {
      float* sum = sums.data() + labels[i] * dim;
      ++counts[labels[i]];
      const std::size_t m = std::min(vectors[i].size(), dim);
      for (std::size_t d = 0; d < m; ++d) sum[d] += vectors[i][d];
    }
    for (std::size_t c = 0; c < centres.size(); ++c) {
      if (counts[c] == 0) continue;  // an empty cluster keeps its centre
      const float inv = 1.0f / static_cast<float>(counts[c]);
      // A centre seeded from a short vector grows to full length at its first update.
      centres[c].resize(dim);
      for (std::size_t d = 0; d < dim; ++d) centres[c][d] = sums[c * dim + d] * inv;
    }
    // With unchanged labels the next round would compute the same means again.
    if (!changed) break;
  }
  return labels;
}

// The spread is computed only for 50 points or more, since the size test comes first. An empty
// input returns three empty lists.
VectorLayout layout_vector_map(std::span<const std::vector<float>> vectors, const LayoutOptions& options) {
  VectorLayout layout;
  const std::size_t n = vectors.size();
  if (n == 0) return layout;
  if (n == 1) {
    layout.positions = {{0.0f, 0.0f}};
  } else if (n == 2) {
    // Angles 0 and pi on the unit circle, in single precision: sin(pi) is not quite 0.
    const float pi = std::numbers::pi_v<float>;
    layout.positions = {{std::cos(0.0f), std::sin(0.0f)}, {std::cos(pi), std::sin(pi)}};
  } else if (n < kProjectionBelow || vector_spread(vectors) < kMinSpread) {
    layout.positions = pca_project(vectors);
  } else {
    // The embedding is optional: if it yields nothing, the points still get places from the
    // projection.
    auto positions = graph_positions(vectors, dimension(vectors), options);
    layout.positions = positions ? std::move(*positions) : pca_project(vectors);
  }
  layout.edges = similarity_edges(vectors);
  layout.labels = kmeans_labels(vectors);
  return layout;
}

}  // namespace velloran::search
