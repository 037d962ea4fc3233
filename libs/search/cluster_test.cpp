/*
 * Tests each step of the vector map by itself and then the assembled layout. Small hand-computed
 * tables fix exact results for projection, links, seeding and labels, while blobs generates
 * clustered data with known membership for the larger cases. Since links have no promised order,
 * they are compared as sets. Placement through the graph is checked by quality measures and by
 * repeating it with one seed and one inserting thread, because its coordinates have no simple
 * expected value.
 */
#include "search/cluster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "search/layout_quality.h"

namespace velloran::search {
namespace {

using Vectors = std::vector<std::vector<float>>;
using Edges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using Positions = std::vector<std::pair<float, float>>;

// A set ignores order but also swallows duplicates, so a test that cares about repeated pairs has
// to compare the sizes as well.
std::set<std::pair<std::uint32_t, std::uint32_t>> as_set(const Edges& edges) {
  return {edges.begin(), edges.end()};
}

// Every pair of 0..n-1 plus the given extra pairs.
std::set<std::pair<std::uint32_t, std::uint32_t>> all_pairs_below(std::uint32_t n, const Edges& extra = {}) {
  // With five points each has exactly four others, so the links are all ten pairs; larger cases
  // pass the links of the further points as extra.
  std::set<std::pair<std::uint32_t, std::uint32_t>> out(extra.begin(), extra.end());
  for (std::uint32_t a = 0; a < n; ++a) {
    for (std::uint32_t b = a + 1; b < n; ++b) out.insert({a, b});
  }
  return out;
}

// `clusters` well separated Gaussian blobs of `per_cluster` points each; returns the vectors and
// the blob of each point.
std::pair<Vectors, std::vector<std::size_t>> blobs(std::size_t clusters, std::size_t per_cluster,
                                                   std::size_t dim, std::uint32_t seed) {
  // The fixed seed makes the data the same on every run with one standard library; the output of
  // normal_distribution may differ between libraries.
  std::mt19937 gen(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  Vectors centres(clusters, std::vector<float>(dim));
  for (auto& c : centres) {
    // Centres spread ten times as wide per component as the noise added below, which keeps the
    // blobs apart.
    for (float& x : c) x = 10.0f * normal(gen);
  }
  Vectors vectors;
  std::vector<std::size_t> truth;
  for (std::size_t i = 0; i < clusters * per_cluster; ++i) {
    const std::size_t c = i % clusters;  // interleaved, so input order says nothing
    std::vector<float> v = centres[c];
    for (float& x : v) x += normal(gen);
    vectors.push_back(std::move(v));
    truth.push_back(c);
  }
  return {vectors, truth};
}

TEST(VectorLayout, FixedPlacesForUpToTwoPoints) {
  struct Case {
    const char* name;
    Vectors input;
    Positions positions;
    Edges edges;
    std::vector<std::size_t> labels;
  };
  // Two points sit at angles 0 and pi, and the single-precision sine of pi is about -8.74e-8.
  // Equal points share label 0 because seeding stops after one centre.
  const std::vector<Case> cases = {
      {"empty", {}, {}, {}, {}},
      {"one", {{0.3f, 0.4f}}, {{0.0f, 0.0f}}, {}, {0}},
      {"two", {{1.0f, 0.0f}, {0.0f, 1.0f}}, {{1.0f, 0.0f}, {-1.0f, -8.742278e-8f}}, {{0, 1}}, {0, 1}},
      {"two equal", {{0.5f, 0.5f}, {0.5f, 0.5f}}, {{1.0f, 0.0f}, {-1.0f, -8.742278e-8f}}, {{0, 1}}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VectorLayout layout = layout_vector_map(c.input);
    ASSERT_EQ(layout.positions.size(), c.positions.size());
    for (std::size_t i = 0; i < c.positions.size(); ++i) {
      EXPECT_FLOAT_EQ(layout.positions[i].first, c.positions[i].first);
      EXPECT_FLOAT_EQ(layout.positions[i].second, c.positions[i].second);
    }
    EXPECT_EQ(as_set(layout.edges), as_set(c.edges));
    EXPECT_EQ(layout.labels, c.labels);
  }
}

TEST(PcaProject, ProjectsOnLeadingComponents) {
  const float r3 = std::sqrt(3.0f);
  struct Case {
    const char* name;
    Vectors input;
    Positions expected;
  };
  // In the line case the centred ends are (-1,-1,-1) and (1,1,1), which lie sqrt(3) from the
  // middle along the diagonal. The signs can be fixed because the power iteration starts from a
  // vector of positive components. An empty first vector sets the dimension to 0, which puts every
  // point at the origin.
  const std::vector<Case> cases = {
      {"cross: wide axis first", {{2, 0}, {-2, 0}, {0, 1}, {0, -1}}, {{2, 0}, {-2, 0}, {0, 1}, {0, -1}}},
      {"line in three dimensions", {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {{-r3, 0}, {0, 0}, {r3, 0}}},
      {"all equal", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, {{0, 0}, {0, 0}, {0, 0}}},
      {"shorter vectors use what they have", {{2, 0, 0}, {-2, 0}, {0, 1, 0}, {0, -1}}, {{2, 0}, {-2, 0}, {0, 1}, {0, -1}}},
      {"longer vectors are cut to the first", {{2, 0}, {-2, 0, 9}, {0, 1, -9, 9}, {0, -1}}, {{2, 0}, {-2, 0}, {0, 1}, {0, -1}}},
      {"empty first vector", {{}, {1, 2}, {3, 4}}, {{0, 0}, {0, 0}, {0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Positions got = pca_project(c.input);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, c.expected[i].first, 1e-5) << i;
      EXPECT_NEAR(got[i].second, c.expected[i].second, 1e-5) << i;
    }
  }
}

TEST(PowerIteration, ComponentsAreUnitOrthogonalAndOrderedByVariance) {
  // Variances 9, 4 and 1 along the three axes.
  const std::vector<std::vector<double>> centred = {{3, 0, 0}, {-3, 0, 0}, {0, 2, 0}, {0, -2, 0}, {0, 0, 1}, {0, 0, -1}};
  const auto p1 = power_iteration(centred, 3);
  const auto p2 = power_iteration(centred, 3, p1);
  ASSERT_EQ(p1.size(), 3u);
  ASSERT_EQ(p2.size(), 3u);
  // The squared sums along the first two axes are 18 and 8, so each round shrinks the second part
  // by 8/18 relative to the first; after 64 rounds it is about 3e-23.
  EXPECT_NEAR(p1[0], 1.0, 1e-9);
  // Only the axis matters here, so either sign passes.
  EXPECT_NEAR(std::abs(p2[1]), 1.0, 1e-9);
  EXPECT_NEAR(p1[0] * p2[0] + p1[1] * p2[1] + p1[2] * p2[2], 0.0, 1e-12);
}

TEST(PowerIteration, WithoutVarianceReturnsTheNormalisedStartVector) {
  const std::vector<std::vector<double>> centred = {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}};
  const auto v = power_iteration(centred, 8);
  // The start pattern wraps after 7, so the eighth component is 1 and the norm is sqrt(141). Eight
  // dimensions are the fewest that show the wrap.
  const double norm = std::sqrt(1 + 4 + 9 + 16 + 25 + 36 + 49 + 1.0);
  const std::vector<double> start = {1, 2, 3, 4, 5, 6, 7, 1};
  ASSERT_EQ(v.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(v[i], start[i] / norm, 1e-12);
  EXPECT_TRUE(power_iteration(centred, 0).empty());
}

TEST(SimilarityEdges, FourMostSimilarPerPoint) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Vectors input;
    std::set<std::pair<std::uint32_t, std::uint32_t>> expected;
  };
  // In the row without a threshold, point 5 has products -10, -20, -30, -40 and -50 with the
  // others. Its best four are points 0 to 3, and point 4 prefers those as well, so only the pair
  // 4-5 is missing.
  const std::vector<Case> cases = {
      {"none for one point", {{1, 0}}, {}},
      {"five points link all pairs", {{1, 0}, {0, 1}, {1, 1}, {-1, 0}, {0, -1}}, all_pairs_below(5)},
      // Point 5 is unlike every other but still gets four links, to the least unlike.
      {"no threshold", {{1}, {2}, {3}, {4}, {5}, {-10}}, all_pairs_below(5, {{0, 5}, {1, 5}, {2, 5}, {3, 5}})},
      {"ties go to lower indexes", Vectors(6, {0.5f, 0.5f}), all_pairs_below(5, {{0, 5}, {1, 5}, {2, 5}, {3, 5}})},
      {"a NaN ranks below every number", {{1}, {2}, {3}, {4}, {5}, {nan}}, all_pairs_below(5, {{0, 5}, {1, 5}, {2, 5}, {3, 5}})},
      // Only the components both vectors have count: point 1 is most like point 0 and like
      // nothing else, point 5 is like nothing.
      {"ragged lengths", {{1, 0, 0, 0, 0, 0}, {1}, {0, 5}, {0, 0, 5}, {0, 0, 0, 5}, {0, 0, 0, 0, 5}},
       all_pairs_below(5, {{0, 5}, {1, 5}, {2, 5}, {3, 5}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Edges edges = similarity_edges(c.input);
    for (const auto& [a, b] : edges) EXPECT_LT(a, b);
    // Converting to a set would hide a repeated pair, so the count is checked first.
    EXPECT_EQ(as_set(edges).size(), edges.size()) << "each pair once";
    EXPECT_EQ(as_set(edges), c.expected);
  }
}

// Many points with many equal products, over several tiles of rows and columns: the same
// edges as a stable sort of every point's candidates.
TEST(SimilarityEdges, MatchStableSortAcrossTiles) {
  std::mt19937 gen(4);
  std::uniform_int_distribution<int> small(-2, 2);
  // 1100 points need five tiles of at most 256 rows, and the first of them needs two tiles of
  // columns, 1024 and 76 wide.
  Vectors v(1100, std::vector<float>(3));
  for (auto& x : v) {
    // Whole numbers from -2 to 2 keep each product sum exact in single precision and within 12 of
    // zero, so the order of summation cannot break or create a tie.
    for (float& c : x) c = static_cast<float>(small(gen));
  }
  std::set<std::pair<std::uint32_t, std::uint32_t>> expected;
  for (std::uint32_t i = 0; i < v.size(); ++i) {
    std::vector<std::pair<float, std::uint32_t>> candidates;
    for (std::uint32_t j = 0; j < v.size(); ++j) {
      // Candidates are added by ascending index, which is what lets the stable sort put the lower
      // index first among equal products.
      if (j != i) candidates.push_back({v[i][0] * v[j][0] + v[i][1] * v[j][1] + v[i][2] * v[j][2], j});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t t = 0; t < 4; ++t) expected.insert({std::min(i, candidates[t].second), std::max(i, candidates[t].second)});
  }
  EXPECT_EQ(as_set(similarity_edges(v)), expected);
}

TEST(ClusterCount, ByNumberOfPoints) {
  struct Range {
    std::size_t first, last, k;
  };
  // The ranges change where the square root passes a half: 20 gives 4.47 and so 4, 21 gives 4.58
  // and so 5. From 73 points on the root rounds to 9 or more and the upper limit of 8 takes
  // effect.
  const std::vector<Range> table = {{1, 1, 1}, {2, 2, 2}, {3, 12, 3}, {13, 20, 4}, {21, 30, 5},
                                    {31, 42, 6}, {43, 56, 7}, {57, 79, 8}};
  for (const auto& r : table) {
    for (std::size_t n = r.first; n <= r.last; ++n) EXPECT_EQ(cluster_count(n), r.k) << "n = " << n;
  }
  EXPECT_EQ(cluster_count(100000), 8u);
}

TEST(SeedCentres, FarthestPointFirst) {
  struct Case {
    const char* name;
    Vectors input;
    std::size_t k;
    std::vector<std::size_t> expected;
  };
  // In the first row the squared distances from point 0 are 0, 100, 1, 81 and 25, so point 1 is
  // next. Then the nearest distances are 0, 0, 1, 1 and 25, so point 4 follows although 9 lies
  // farther from 0 than 5 does.
  const std::vector<Case> cases = {
      {"farthest from all centres so far", {{0}, {10}, {1}, {9}, {5}}, 3, {0, 1, 4}},
      {"lowest index wins a tie", {{0}, {5}, {-5}, {1}}, 3, {0, 1, 2}},
      {"stops when every point is a centre's twin", {{1}, {1}, {1}, {2}}, 3, {0, 3}},
      {"one centre", {{3}, {4}}, 1, {0}},
      {"no points", {}, 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seed_centres(c.input, c.k), c.expected);
  }
}

TEST(KmeansLabels, LabelsAreCentreIndexes) {
  struct Case {
    const char* name;
    Vectors input;
    std::vector<std::size_t> expected;
  };
  // Labels are compared by value and not just as a partition, so the table also fixes the order of
  // seeding: label 1 belongs to the second seed. In the row with fewer distinct points that is
  // point 5, and no third seed exists.
  const std::vector<Case> cases = {
      {"one point", {{7, 7}}, {0}},
      // Seeds 0, 5 and 2; point 1 is as near centre 0 as centre 2 and goes to 0.
      {"two groups, three centres", {{0}, {1}, {2}, {10}, {11}, {12}}, {0, 0, 2, 1, 1, 1}},
      {"identical points share one cluster", Vectors(7, {1, 2}), std::vector<std::size_t>(7, 0)},
      {"fewer distinct points than k", {{0}, {0}, {0}, {0}, {0}, {9}}, {0, 0, 0, 0, 0, 1}},
      // Seeds 0, 2 and 4 (dimension 2); point 3 has only its first component and sits on centre 1,
      // the third component of point 5 is ignored.
      {"ragged lengths", {{0, 0}, {0}, {10, 10}, {10}, {0, 10}, {0, 10, 99}}, {0, 0, 1, 1, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kmeans_labels(c.input), c.expected);
  }
}

TEST(KmeansLabels, RecoverSeparatedBlobs) {
  // 160 points give a square root of 12.6, which is limited to 8 clusters, exactly the number of
  // blobs.
  const auto [vectors, truth] = blobs(8, 20, 16, 7);
  const auto labels = kmeans_labels(vectors);
  // Same partition: a blob maps to exactly one label and back.
  std::map<std::size_t, std::size_t> blob_to_label, label_to_blob;
  // emplace keeps the first pairing seen, and later points have to agree with it. Checking both
  // directions catches a split blob as well as two merged ones.
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const auto [a, fresh_a] = blob_to_label.emplace(truth[i], labels[i]);
    const auto [b, fresh_b] = label_to_blob.emplace(labels[i], truth[i]);
    EXPECT_EQ(a->second, labels[i]) << i;
    EXPECT_EQ(b->second, truth[i]) << i;
  }
  EXPECT_EQ(label_to_blob.size(), 8u);
}

TEST(VectorLayout, SmallSetsAreReproducible) {
  // 45 points stay below the limit of 50, so the projection runs and the layouts repeat exactly
  // without a seed.
  const auto [vectors, truth] = blobs(3, 15, 8, 3);
  ASSERT_EQ(vectors.size(), 45u);
  const VectorLayout a = layout_vector_map(vectors);
  const VectorLayout b = layout_vector_map(vectors);
  EXPECT_EQ(a.positions, b.positions);
  EXPECT_EQ(as_set(a.edges), as_set(b.edges));
  EXPECT_EQ(a.labels, b.labels);
  EXPECT_EQ(a.positions, pca_project(vectors));
}

TEST(VectorLayout, FiveVectors) {
  const Vectors v = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}};
  const VectorLayout layout = layout_vector_map(v);
  EXPECT_EQ(layout.positions.size(), 5u);
  EXPECT_EQ(as_set(layout.edges), all_pairs_below(5));
  // Five points get three clusters, and here none of them ends up empty.
  EXPECT_EQ(std::set<std::size_t>(layout.labels.begin(), layout.labels.end()).size(), 3u);
}

TEST(VectorLayout, FiftyIdenticalVectorsProjectToOnePlace) {
  // Identical vectors have zero spread, so 50 points are projected in spite of their number. The
  // mean of 0.25 is exact, which allows comparing the places with exact zeros.
  const Vectors v(50, std::vector<float>(12, 0.25f));
  const VectorLayout layout = layout_vector_map(v);
  ASSERT_EQ(layout.positions.size(), 50u);
  for (const auto& p : layout.positions) EXPECT_EQ(p, std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(layout.labels, std::vector<std::size_t>(50, 0));
  Edges extra;
  // With all products equal the lowest indexes win, so each point from 5 on links to points 0 to
  // 3.
  for (std::uint32_t i = 5; i < 50; ++i) {
    for (std::uint32_t j = 0; j < 4; ++j) extra.push_back({j, i});
  }
  EXPECT_EQ(as_set(layout.edges), all_pairs_below(5, extra));
}

TEST(VectorLayout, MethodBySizeAndSpread) {
  // Adds 0, 0.001 or 0.002 to one component of each vector, which gives a spread that is small but
  // not zero.
  auto nearly_equal = [](std::size_t n) {
    Vectors v(n, std::vector<float>(4, 0.5f));
    for (std::size_t i = 0; i < n; ++i) v[i][i % 4] += 1e-3f * static_cast<float>(i % 3);
    return v;
  };
  struct Case {
    const char* name;
    Vectors input;
    bool projected;
  };
  const std::vector<Case> cases = {
      {"49 spread points", blobs(7, 7, 6, 8).first, true},
      {"50 points, spread below 1e-5", nearly_equal(50), true},
      {"50 spread points", blobs(5, 10, 6, 8).first, false},
  };
  // Make sure the second case tests the threshold itself: a spread of zero, or one above the
  // limit, would leave it unexercised.
  ASSERT_GT(vector_spread(cases[1].input), 0.0);
  ASSERT_LT(vector_spread(cases[1].input), 1e-5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Positions got = layout_vector_map(c.input, {.seed = 3, .insert_threads = 1}).positions;
    // The projection is deterministic, so exactly equal positions mean that it placed the points,
    // and any difference means the graph embedding did.
    EXPECT_EQ(got == pca_project(c.input), c.projected);
  }
}

TEST(VectorLayout, GraphPathKeepsClustersTogether) {
  // 320 points of which each has 39 others in its own blob, more than the 15 neighbours counted
  // below.
  const auto [vectors, truth] = blobs(8, 40, 24, 11);
  const LayoutOptions options{.seed = 42, .insert_threads = 1};
  const VectorLayout layout = layout_vector_map(vectors, options);
  ASSERT_EQ(layout.positions.size(), vectors.size());
  for (const auto& [x, y] : layout.positions) ASSERT_TRUE(std::isfinite(x) && std::isfinite(y));
  EXPECT_NE(layout.positions, pca_project(vectors)) << "the graph path ran";

  EXPECT_GT(trustworthiness(vectors, layout.positions, 15), 0.9);
  // Nearly all of a point's nearest neighbours on the plane come from its own blob.
  std::size_t same = 0, total = 0;
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    std::vector<std::pair<float, std::size_t>> by_distance;
    for (std::size_t j = 0; j < vectors.size(); ++j) {
      if (j == i) continue;
      const float dx = layout.positions[i].first - layout.positions[j].first;
      const float dy = layout.positions[i].second - layout.positions[j].second;
      by_distance.push_back({dx * dx + dy * dy, j});
    }
    // Only the nearest 15 need to be in order. Pairs compare by distance first and by index on a
    // tie.
    std::partial_sort(by_distance.begin(), by_distance.begin() + 15, by_distance.end());
    for (std::size_t t = 0; t < 15; ++t) same += truth[by_distance[t].second] == truth[i];
    total += 15;
  }
  // Of 320 * 15 = 4800 neighbours, at most 95 may come from another blob.
  EXPECT_GT(static_cast<double>(same) / static_cast<double>(total), 0.98);

  // Several inserting threads could fill the index in a different order, so exact equality is
  // asked for only with one.
  const VectorLayout again = layout_vector_map(vectors, options);
  EXPECT_EQ(again.positions, layout.positions) << "same seed, one inserting thread";
}

TEST(VectorLayout, RaggedInputOnTheGraphPath) {
  auto [vectors, truth] = blobs(4, 15, 10, 5);
  // Shorter and longer vectors than the first: only the first ten components count.
  for (std::size_t i = 1; i < vectors.size(); i += 3) vectors[i].resize(6);
  // Indexes 1, 4, 7 ... were shortened to 6 components and 2, 5, 8 ... grow to 14, with the new
  // ones set to 3. Vector 0 is left alone because its length sets the dimension.
  for (std::size_t i = 2; i < vectors.size(); i += 3) vectors[i].resize(14, 3.0f);
  // Four threads are used, so the checks below cover sizes, finite coordinates and index ranges
  // instead of exact places.
  const VectorLayout layout = layout_vector_map(vectors, {.seed = 1, .insert_threads = 4});
  ASSERT_EQ(layout.positions.size(), vectors.size());
  ASSERT_EQ(layout.labels.size(), vectors.size());
  for (const auto& [x, y] : layout.positions) EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
  // 60 points allow at most 8 clusters; seeding may find fewer, so this is an upper bound.
  for (std::size_t label : layout.labels) EXPECT_LT(label, cluster_count(vectors.size()));
  // The second index is the larger of the pair, so checking it covers both.
  for (const auto& [a, b] : layout.edges) EXPECT_LT(b, vectors.size());
}

}  // namespace
}  // namespace velloran::search
