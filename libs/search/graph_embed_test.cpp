/*
 * Tests follow the data from points to plane: random Gaussian points go through build_knn_graph,
 * and its result feeds fuzzy_graph and embed_graph. The neighbour graph is judged against a
 * brute-force search over all pairs, the fuzzy graph by its symmetry and weight range. The
 * spectral tests take small hand-built graphs instead, for which the outcome can be worked out
 * beforehand. Each random input has a fixed seed, and results are asserted to be present before
 * they are dereferenced.
 */
#include "search/graph_embed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "search/knn_graph.h"

namespace velloran::search {
namespace {

// Points lie row after row, so coordinate i of point a is rows[a * dim + i]. points() passes on
// the address of the storage in rows, so the cloud must outlive any use of it.
struct Cloud {
  std::vector<float> rows;
  std::size_t n;
  std::size_t dim;
  PointRows points() const { return {rows.data(), n, dim, dim}; }
};

Cloud gaussian_cloud(std::size_t n, std::size_t dim, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  Cloud c{std::vector<float>(n * dim), n, dim};
  for (float& x : c.rows) x = normal(gen);
  return c;
}

// The root is taken because the graph's stored distances are compared with this value directly.
float distance(const Cloud& c, std::size_t a, std::size_t b) {
  float s = 0.0f;
  for (std::size_t i = 0; i < c.dim; ++i) {
    const float d = c.rows[a * c.dim + i] - c.rows[b * c.dim + i];
    s += d * d;
  }
  return std::sqrt(s);
}

// Share of the true 15 nearest neighbours that the graph found.
double recall(const Cloud& c, const KnnGraph& g) {
  std::size_t hits = 0;
  for (std::size_t i = 0; i < c.n; ++i) {
    std::vector<std::pair<float, std::size_t>> all;
    for (std::size_t j = 0; j < c.n; ++j) {
      if (j != i) all.push_back({distance(c, i, j), j});
    }
    // Needs at least 15 other points, so n >= 16. Pairs compare by distance first, and equal
    // distances fall to the lower index.
    std::partial_sort(all.begin(), all.begin() + 15, all.end());
    std::set<std::size_t> truth;
    for (std::size_t t = 0; t < 15; ++t) truth.insert(all[t].second);
    for (std::size_t e = g.offsets[i]; e < g.offsets[i + 1]; ++e) hits += truth.count(g.ids[e]);
  }
  return static_cast<double>(hits) / static_cast<double>(15 * c.n);
}

TEST(KnnGraph, NearestNeighboursWithSerialAndParallelInsertion) {
  const Cloud cloud = gaussian_cloud(300, 16, 1);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    const auto g = build_knn_graph(cloud.points(), {.neighbours = 15, .threads = threads});
    ASSERT_TRUE(g);
    ASSERT_EQ(g->size(), cloud.n);
    for (std::size_t i = 0; i < cloud.n; ++i) {
      ASSERT_EQ(g->offsets[i + 1] - g->offsets[i], 15u) << i;
      for (std::size_t e = g->offsets[i]; e < g->offsets[i + 1]; ++e) {
        EXPECT_NE(g->ids[e], i) << "no point is its own neighbour";
        EXPECT_NEAR(g->distances[e], distance(cloud, i, g->ids[e]), 1e-4);
        // The first entry of a row has no predecessor; e - 1 would belong to the previous point.
        // fuzzy_graph relies on this ascending order, as it takes the first non-zero distance as
        // rho.
        if (e > g->offsets[i]) {
          EXPECT_LE(g->distances[e - 1], g->distances[e]);
        }
      }
    }
    // 300 points have 4500 true neighbours, so more than 4410 must be found.
    EXPECT_GT(recall(cloud, *g), 0.98);
  }
}

TEST(KnnGraph, DuplicatePointsStillGetOtherPointsAsNeighbours) {
  Cloud cloud = gaussian_cloud(60, 8, 2);
  // Points 1 to 39 become copies of point 0, so each of these 40 has 39 others at distance zero,
  // more than the 15 requested. Excluding a point from its own list by distance rather than by
  // index would lose them.
  for (std::size_t i = 1; i < 40; ++i) {
    std::copy_n(cloud.rows.begin(), 8, cloud.rows.begin() + static_cast<std::ptrdiff_t>(i * 8));
  }
  const auto g = build_knn_graph(cloud.points(), {.neighbours = 15, .threads = 1});
  ASSERT_TRUE(g);
  for (std::size_t i = 0; i < cloud.n; ++i) {
    EXPECT_EQ(g->offsets[i + 1] - g->offsets[i], 15u) << i;
    for (std::size_t e = g->offsets[i]; e < g->offsets[i + 1]; ++e) EXPECT_NE(g->ids[e], i);
  }
}

TEST(KnnGraph, RefusesInputItCannotUse) {
  Cloud nan_cloud = gaussian_cloud(60, 4, 3);
  nan_cloud.rows[17] = std::numeric_limits<float>::quiet_NaN();
  Cloud inf_cloud = gaussian_cloud(60, 4, 3);
  inf_cloud.rows[200] = std::numeric_limits<float>::infinity();
  const Cloud one = gaussian_cloud(1, 4, 4);
  for (const Cloud* c : std::vector<const Cloud*>{&nan_cloud, &inf_cloud, &one}) {
    EXPECT_FALSE(build_knn_graph(c->points(), {.neighbours = 15, .threads = 2}));
  }
}

TEST(FuzzyGraph, SymmetricWeightsInUnitRange) {
  const Cloud cloud = gaussian_cloud(120, 6, 5);
  const auto knn = build_knn_graph(cloud.points(), {.neighbours = 15, .threads = 1});
  ASSERT_TRUE(knn);
  const FuzzyGraph g = fuzzy_graph(*knn);
  ASSERT_EQ(g.size(), cloud.n);
  // Binary search within row i, which needs ascending columns. A missing edge gives -1, outside
  // the range of real weights, so the comparisons below fail on it.
  auto weight = [&](std::size_t i, std::uint32_t j) {
    const auto begin = g.columns.begin() + static_cast<std::ptrdiff_t>(g.offsets[i]);
    const auto end = g.columns.begin() + static_cast<std::ptrdiff_t>(g.offsets[i + 1]);
    const auto it = std::lower_bound(begin, end, j);
    return it != end && *it == j ? g.weights[static_cast<std::size_t>(it - g.columns.begin())] : -1.0f;
  };
  for (std::size_t i = 0; i < g.size(); ++i) {
    EXPECT_TRUE(std::is_sorted(g.columns.begin() + static_cast<std::ptrdiff_t>(g.offsets[i]),
                               g.columns.begin() + static_cast<std::ptrdiff_t>(g.offsets[i + 1])));
    for (std::size_t e = g.offsets[i]; e < g.offsets[i + 1]; ++e) {
      EXPECT_GT(g.weights[e], 0.0f);
      EXPECT_LE(g.weights[e], 1.0f);
      // Exact equality is fair: a + b - a * b gives the same result whichever direction comes
      // first.
      EXPECT_EQ(weight(g.columns[e], static_cast<std::uint32_t>(i)), g.weights[e]) << i << " " << g.columns[e];
    }
    // Every neighbour edge survives, and the nearest one has full membership.
    for (std::size_t e = knn->offsets[i]; e < knn->offsets[i + 1]; ++e) EXPECT_GT(weight(i, knn->ids[e]), 0.0f);
    // The nearest neighbour has no excess over rho, so its membership is 1, and the union keeps
    // it: with 0.25 from the other side, 1 + 0.25 - 0.25 = 1.
    EXPECT_EQ(weight(i, knn->ids[knn->offsets[i]]), 1.0f);
  }
}

// Two cliques of 20 points joined by one light edge.
FuzzyGraph two_cliques() {
  const std::uint32_t n = 40;
  FuzzyGraph g;
  g.offsets.push_back(0);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      const bool same = (i < 20) == (j < 20);
      if (i != j && same) {
        g.columns.push_back(j);
        g.weights.push_back(1.0f);
      } else if ((i == 19 && j == 20) || (i == 20 && j == 19)) {
        // Stored from both ends, since spectral_layout relies on a symmetric matrix.
        g.columns.push_back(j);
        g.weights.push_back(0.05f);
      }
    }
    g.offsets.push_back(g.columns.size());
  }
  return g;
}

TEST(SpectralLayout, SeparatesWeaklyJoinedParts) {
  SplitMix64 rng(9);
  const auto layout = spectral_layout(two_cliques(), rng);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->size(), 40u);
  float max_abs = 0.0f;
  for (const auto& p : *layout) max_abs = std::max({max_abs, std::abs(p[0]), std::abs(p[1])});
  // The largest coordinate is scaled to 10 before noise of about 1e-4 is added, hence the
  // tolerance.
  EXPECT_NEAR(max_abs, 10.0f, 0.01f);
  // The first coordinate is the cut between the cliques.
  const bool left_negative = (*layout)[0][0] < 0.0f;
  // An eigenvector's sign is arbitrary, so point 0 decides which side its clique must be on.
  for (std::size_t i = 0; i < 40; ++i) {
    EXPECT_EQ((*layout)[i][0] < 0.0f, i < 20 ? left_negative : !left_negative) << i;
  }
}

TEST(SpectralLayout, TooSmallGraphHasNoLayout) {
  FuzzyGraph g;
  // Two points allow only two vectors, but three are needed: the trivial one and two coordinates.
  g.offsets = {0, 1, 2};
  g.columns = {1, 0};
  g.weights = {1.0f, 1.0f};
  SplitMix64 rng(1);
  EXPECT_FALSE(spectral_layout(g, rng));
}

TEST(EmbedGraph, SameSeedSameLayout) {
  const Cloud cloud = gaussian_cloud(80, 5, 6);
  const auto knn = build_knn_graph(cloud.points(), {.neighbours = 15, .threads = 1});
  ASSERT_TRUE(knn);
  const auto a = embed_graph(*knn, 17);
  const auto b = embed_graph(*knn, 17);
  // All three calls share one neighbour graph, so the seed alone can make this layout differ.
  const auto c = embed_graph(*knn, 18);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
}

}  // namespace
}  // namespace velloran::search
