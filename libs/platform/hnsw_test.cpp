/*
 * Checks the distance kernels and the nearest-neighbour graph against results worked out by brute
 * force. The kernel tests call each set the processor can run and compare it with plain loops. The
 * larger graph tests fill a graph from seeded random vectors, search it, and count how many of the
 * k nearest points found by sorting all distances come back, because an approximate search is
 * judged by that share and not by equal answers. There a point's label is its index, so a hit
 * leads straight back to its vector.
 */
#include "platform/hnsw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "platform/hnsw_kernels.h"

namespace velloran::platform {
namespace {

// Draws from the caller's generator and moves it on, so successive calls give different vectors,
// and changing the order of calls changes the data of a seeded test.
std::vector<float> random_values(std::size_t n, std::mt19937& gen) {
  std::normal_distribution<float> normal;
  std::vector<float> v(n);
  for (float& x : v) x = normal(gen);
  return v;
}

// Every kernel set against plain sums in double, for lengths that leave every kind of tail after
// the 32-, 16-, 8- and 4-wide steps.
TEST(HnswKernels, AgreeWithPlainSums) {
  std::vector<std::pair<const char*, const hnsw_simd::Kernels*>> sets = {{"baseline", &hnsw_simd::kBaseline}};
  // The AVX2 functions may be called only after this check; elsewhere their instructions would
  // fault.
  if (hnsw_simd::avx2_fma_usable()) sets.emplace_back("avx2-fma", &hnsw_simd::kAvx2Fma);
  std::mt19937 gen(3);
  // For example, 47 takes one 32-wide step, one 8-wide step and 7 single values in the AVX2
  // kernels; 771 takes 24 wide steps and 3 single values; 0 must give a sum of 0.
  for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 63u, 64u, 65u, 768u, 771u}) {
    const auto a = random_values(n, gen);
    const auto b = random_values(n, gen);
    double dot = 0, l2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Widening one factor first makes the whole product a double, so the reference carries far
      // less rounding than the float kernels.
      dot += double(a[i]) * b[i];
      l2 += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    }
    for (const auto& [name, k] : sets) {
      SCOPED_TRACE(::testing::Message() << name << ", n = " << n);
      // Rounding errors of mixed sign grow about as the square root of the length, so the
      // allowance does too: 1e-5 for n = 0 and about 1.1e-3 for n = 768. Squared differences are
      // all positive and add up to larger sums, hence four times as much for them.
      const double tolerance = 1e-5 * (1.0 + std::sqrt(double(n)) * 4.0);
      EXPECT_NEAR(k->dot(a.data(), b.data(), n), dot, tolerance);
      EXPECT_NEAR(k->squared_l2(a.data(), b.data(), n), l2, tolerance * 4.0);
    }
  }
}

// Codes at both ends of their range (the sign trick's worst case) and at random, every tail.
TEST(HnswKernels, IntegerDotProductsAreExact) {
  std::vector<std::pair<const char*, const hnsw_simd::Kernels*>> sets = {{"baseline", &hnsw_simd::kBaseline}};
  if (hnsw_simd::avx2_fma_usable()) sets.emplace_back("avx2-fma", &hnsw_simd::kAvx2Fma);
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> code(-127, 127);
  for (std::size_t n : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 768u, 771u}) {
    // Three cases of n codes each; b starts as a copy of a only to get the same shape.
    std::vector<std::vector<std::int8_t>> a(3, std::vector<std::int8_t>(n)), b = a;
    for (std::size_t i = 0; i < n; ++i) {
      // A pair of these products is 2 * 127 * 127 = 32258, just under the 16-bit limit of 32767.
      // At n = 771 the whole sum is 12435459, well inside 32 bits.
      a[0][i] = b[0][i] = 127;                            // largest sum
      a[1][i] = -127, b[1][i] = 127;                      // smallest
      a[2][i] = static_cast<std::int8_t>(code(gen)), b[2][i] = static_cast<std::int8_t>(code(gen));
    }
    for (std::size_t c = 0; c < a.size(); ++c) {
      std::int32_t want = 0;
      // The bytes are promoted to int before the multiplication, so the reference is exact and the
      // kernels can be held to equality.
      for (std::size_t i = 0; i < n; ++i) want += a[c][i] * b[c][i];
      for (const auto& [name, k] : sets) {
        SCOPED_TRACE(::testing::Message() << name << ", n = " << n << ", case " << c);
        EXPECT_EQ(k->dot_i8(a[c].data(), b[c].data(), n), want);
      }
    }
  }
}

TEST(HnswKernels, QuantizedCodes) {
  struct Case {
    const char* name;
    std::vector<float> x;
    float scale;
    std::vector<std::int8_t> codes;
  };
  // With the largest magnitude 2 the scale is 2 / 127, so 1 becomes 63.5, rounded to 64, and 0.5
  // becomes 31.75, rounded to 32. The zeros show that a scale of 0 must not lead to a division.
  const Case cases[] = {
      {"zeros", {0, 0, 0}, 0.0F, {0, 0, 0}},
      {"the largest magnitude becomes 127", {-2, 1, 0.5F}, 2.0F / 127, {-127, 64, 32}},
      {"one value", {0.25F}, 0.25F / 127, {127}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int8_t> codes(c.x.size());
    EXPECT_FLOAT_EQ(hnsw_simd::quantize_i8(c.x.data(), c.x.size(), codes.data()), c.scale);
    EXPECT_EQ(codes, c.codes);
  }
}

TEST(HnswKernels, TheProcessUsesTheFastSetWhereItRuns) {
  // Ties the reported name to the processor check, so a process that silently stays on the slower
  // set fails here.
  EXPECT_EQ(hnsw_kernels(), hnsw_simd::avx2_fma_usable() ? "avx2-fma" : "baseline");
  const float a[] = {1, 2, 3}, b[] = {4, 5, 7};
  // The inner product is 4 + 10 + 21 = 35 and the distance is one minus it, so that a smaller
  // value means closer, as with squared L2.
  EXPECT_FLOAT_EQ(hnsw_distance(HnswDistance::InnerProduct, a, b, 3), 1.0f - 35.0f);
  EXPECT_FLOAT_EQ(hnsw_distance(HnswDistance::SquaredL2, a, b, 3), 9.0f + 9.0f + 16.0f);
}

TEST(HnswGraph, RefusesWhatItCannotHold) {
  EXPECT_FALSE(HnswGraph::create({.dim = 0}, 10));
  // The 8-bit storage is refused together with squared L2; the tests of that storage leave the
  // distance at its default.
  EXPECT_FALSE(HnswGraph::create({.dim = 4, .distance = HnswDistance::SquaredL2, .storage = HnswStorage::Int8}, 10));
  // The second argument is the capacity: two labels fit, and a third is refused until reserve()
  // raises it.
  auto g = HnswGraph::create({.dim = 2}, 2);
  ASSERT_TRUE(g);
  const float p[] = {1, 0};
  EXPECT_TRUE(g->add(p, 7));
  EXPECT_TRUE(g->add(p, 8));
  EXPECT_FALSE(g->add(p, 9)) << "full";
  EXPECT_TRUE(g->add(p, 7)) << "a stored label takes a new vector without a new slot";
  EXPECT_FALSE(g->mark(9)) << "never stored";
  EXPECT_TRUE(g->mark(8));
  EXPECT_FALSE(g->mark(8)) << "marked already";
  EXPECT_TRUE(g->reserve(3));
  EXPECT_TRUE(g->add(p, 9));
  // A marked point still counts as stored: labels 7, 8 and 9 make three, with 8 the marked one.
  EXPECT_EQ(g->count(), 3u);
  EXPECT_EQ(g->marked(), 1u);
}

// Points added on several threads; searches find the true nearest neighbours, never a marked
// point, and a marked point stored again is found again.
TEST(HnswGraph, ParallelAdditionsMarksAndSearches) {
  const std::size_t n = 3000, dim = 24, k = 10;
  std::mt19937 gen(17);
  std::vector<std::vector<float>> points;
  for (std::size_t i = 0; i < n; ++i) points.push_back(random_values(dim, gen));
  auto g = HnswGraph::create({.dim = dim, .distance = HnswDistance::SquaredL2}, n);
  ASSERT_TRUE(g);
  // The callback turns a position into a vector and its label. It may run on four threads at once,
  // so it only reads.
  ASSERT_TRUE(g->add_all(n, [&](std::size_t i) { return std::pair{points[i].data(), i}; }, 4));
  EXPECT_EQ(g->count(), n);
  // Marks 0, 3, ... 2997, which is 1000 points.
  for (std::size_t i = 0; i < n; i += 3) ASSERT_TRUE(g->mark(i));

  std::size_t found = 0, queries = 0;
  for (std::size_t q = 0; q < 60; ++q) {
    const auto query = random_values(dim, gen);
    std::vector<std::pair<float, std::size_t>> exact;
    for (std::size_t i = 0; i < n; ++i) {
      // Marked points are left out of the reference too, since a search must not return them.
      if (i % 3 != 0) exact.emplace_back(hnsw_distance(HnswDistance::SquaredL2, query.data(), points[i].data(), dim), i);
    }
    std::sort(exact.begin(), exact.end());
    std::set<std::size_t> truth;
    for (std::size_t i = 0; i < k; ++i) truth.insert(exact[i].second);
    // The last argument is the search breadth; it is larger than k so that the walk weighs more
    // candidates than it returns.
    const auto hits = g->search(query.data(), k, 64);
    ASSERT_EQ(hits.size(), k);
    for (std::size_t i = 0; i < hits.size(); ++i) {
      EXPECT_NE(hits[i].label % 3, 0u) << "a marked point";
      if (i > 0) {
        EXPECT_GE(hits[i].distance, hits[i - 1].distance);
      }
      found += truth.count(hits[i].label);
    }
    ++queries;
  }
  // Recall over all queries together: of 60 * 10 = 600 true neighbours at least 570 must be found,
  // while a single query may miss some.
  EXPECT_GE(double(found) / double(queries * k), 0.95);

  ASSERT_TRUE(g->add(points[0].data(), 0));
  // Storing label 0 again lifts its mark. The division rounds up, so (3000 + 2) / 3 = 1000 were
  // marked and 999 remain.
  EXPECT_EQ(g->marked(), (n + 2) / 3 - 1);
  const auto own = g->search(points[0].data(), 1, 64);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].label, 0u);
}

// The 8-bit storage on unit vectors: a search finds nearly all true neighbours, at distances
// close to the exact ones, and a stored point finds itself first.
TEST(HnswGraph, Int8StorageFindsNeighbours) {
  const std::size_t n = 2000, dim = 64, k = 10;
  std::mt19937 gen(23);
  // At length one, a vector's inner product with itself is 1, the largest possible, so a stored
  // point lies at distance 0 from itself and nothing can be nearer.
  const auto unit = [&] {
    auto v = random_values(dim, gen);
    double s = 0;
    for (float x : v) s += double(x) * x;
    for (float& x : v) x = static_cast<float>(x / std::sqrt(s));
    return v;
  };
  std::vector<std::vector<float>> points;
  for (std::size_t i = 0; i < n; ++i) points.push_back(unit());
  auto g = HnswGraph::create({.dim = dim, .storage = HnswStorage::Int8}, n);
  ASSERT_TRUE(g);
  ASSERT_TRUE(g->add_all(n, [&](std::size_t i) { return std::pair{points[i].data(), i}; }, 4));
  EXPECT_EQ(g->dim(), dim);
  std::size_t found = 0;
  const std::size_t queries = 40;
  for (std::size_t q = 0; q < queries; ++q) {
    const auto query = unit();
    std::vector<std::pair<float, std::size_t>> exact;
    for (std::size_t i = 0; i < n; ++i) {
      exact.emplace_back(hnsw_distance(HnswDistance::InnerProduct, query.data(), points[i].data(), dim), i);
    }
    std::sort(exact.begin(), exact.end());
    std::set<std::size_t> truth;
    for (std::size_t i = 0; i < k; ++i) truth.insert(exact[i].second);
    for (const auto& hit : g->search(query.data(), k, 64)) {
      found += truth.count(hit.label);
      // Each code is rounded to a step of the vector's largest magnitude over 127, so distances
      // are only close to the exact ones here; after store_float32() below they must agree to
      // float precision.
      EXPECT_NEAR(hit.distance, hnsw_distance(HnswDistance::InnerProduct, query.data(), points[hit.label].data(), dim),
                  5e-3);
    }
  }
  EXPECT_GE(double(found) / double(queries * k), 0.9);
  const auto own = g->search(points[7].data(), 1, 64);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].label, 7u);

  // Given its exact vectors, the same graph answers with exact distances.
  std::vector<std::size_t> asked, copied;
  // The first callback supplies the exact vector of a label, the second is told of each label
  // copied. Both record their calls so that the order can be checked.
  ASSERT_TRUE(g->store_float32(
      [&](std::size_t label) {
        asked.push_back(label);
        return points[label].data();
      },
      [&](std::size_t label) { copied.push_back(label); }));
  std::vector<std::size_t> all(n);
  for (std::size_t i = 0; i < n; ++i) all[i] = i;
  EXPECT_EQ(asked, all) << "every label once, in ascending order";
  EXPECT_EQ(copied, all);
  EXPECT_EQ(g->count(), n);
  const auto query = unit();
  const auto hits = g->search(query.data(), k, 64);
  ASSERT_EQ(hits.size(), k);
  for (const auto& hit : hits) {
    EXPECT_FLOAT_EQ(hit.distance, hnsw_distance(HnswDistance::InnerProduct, query.data(), points[hit.label].data(), dim));
  }
  // Label n - 1 now holds the same vector as label 0. Which of the two ranks first is not fixed,
  // so the labels are compared as a set, and the farther one being at distance 0 covers both.
  ASSERT_TRUE(g->add(points[0].data(), n - 1)) << "a stored label takes a new vector";
  const auto twins = g->search(points[0].data(), 2, 64);
  ASSERT_EQ(twins.size(), 2u);
  EXPECT_EQ((std::set<std::size_t>{twins[0].label, twins[1].label}), (std::set<std::size_t>{0, n - 1}));
  EXPECT_NEAR(twins[1].distance, 0.0F, 1e-6F);
  // The graph already holds float vectors, so the call succeeds without asking for one; a callback
  // that runs fails the test.
  EXPECT_TRUE(g->store_float32([&](std::size_t) -> const float* { ADD_FAILURE() << "asked again"; return nullptr; }));
}

// Linking by 8-bit codes must not cost search quality: on the same points, inserted in the same
// order with the same layers, a graph linked by codes and then given its exact vectors finds as
// many of the true nearest neighbours as one linked by the vectors themselves. Spread points and
// points bunched around a few topics (as embeddings of texts are, where neighbours lie close
// together and the codes' rounding matters most), at the index's own settings and search breadth.
// Inserted on several threads at once, as an index is built, the points come in another order
// each time, and the graph must find about as many.
TEST(HnswGraph, LinkingByCodesKeepsRecall) {
  struct Case {
    const char* name;
    std::size_t n, dim, topics;  // topics 0: spread over the whole sphere
    float spread;                // of a point around its topic
  };
  // In 384 dimensions the noise around a centre has a length of about spread * sqrt(384): 0.78 for
  // 0.04 and 0.39 for 0.02, against a centre of length 1.
  const Case cases[] = {
      {"spread", 2000, 64, 0, 0},
      {"topics", 2000, 384, 20, 0.04F},
      {"tight topics", 2000, 384, 5, 0.02F},
  };
  const std::size_t k = 10, breadth = 50, queries = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 gen(5);
    const auto normalise = [](std::vector<float> v) {
      double s = 0;
      for (float x : v) s += double(x) * x;
      for (float& x : v) x = static_cast<float>(x / std::sqrt(s));
      return v;
    };
    std::vector<std::vector<float>> centres;
    for (std::size_t t = 0; t < c.topics; ++t) centres.push_back(normalise(random_values(c.dim, gen)));
    const auto point = [&] {
      auto v = random_values(c.dim, gen);
      // Returning here also keeps the modulo below from dividing by zero topics.
      if (c.topics == 0) return normalise(v);
      const auto& centre = centres[gen() % c.topics];
      for (std::size_t i = 0; i < c.dim; ++i) v[i] = centre[i] + v[i] * c.spread;
      return normalise(v);
    };
    std::vector<std::vector<float>> points, asked;
    for (std::size_t i = 0; i < c.n; ++i) points.push_back(point());
    for (std::size_t q = 0; q < queries; ++q) asked.push_back(point());

    // Builds one graph and returns the share of true neighbours it finds. Assertions that return
    // from the function cannot be used in a lambda with a result, so a failed creation yields 0,
    // which then misses the recall limits.
    const auto recall = [&](HnswStorage storage, unsigned threads = 1) {
      auto g = HnswGraph::create({.dim = c.dim, .storage = storage, .seed = 9}, c.n);
      EXPECT_TRUE(g);
      if (!g) return 0.0;
      // On one thread both graphs see the points in one order.
      EXPECT_TRUE(g->add_all(c.n, [&](std::size_t i) { return std::pair{points[i].data(), i}; }, threads));
      EXPECT_EQ(g->count(), c.n);
      // From here on both storages search by exact vectors, so a difference in recall comes from
      // the links and not from rounded distances.
      EXPECT_TRUE(g->store_float32([&](std::size_t label) { return points[label].data(); }));
      std::size_t found = 0;
      for (const auto& query : asked) {
        std::vector<std::pair<float, std::size_t>> exact;
        for (std::size_t i = 0; i < c.n; ++i) {
          exact.emplace_back(hnsw_distance(HnswDistance::InnerProduct, query.data(), points[i].data(), c.dim), i);
        }
        // Only the first k places need their order, which requires at least k points.
        std::partial_sort(exact.begin(), exact.begin() + k, exact.end());
        std::set<std::size_t> truth;
        for (std::size_t i = 0; i < k; ++i) truth.insert(exact[i].second);
        const auto hits = g->search(query.data(), k, breadth);
        EXPECT_EQ(hits.size(), k);
        for (std::size_t i = 0; i < hits.size(); ++i) {
          found += truth.count(hits[i].label);
          if (i > 0) {
            EXPECT_LE(hits[i - 1].distance, hits[i].distance) << "answers ranked by exact distance";
          }
        }
      }
      return double(found) / double(queries * k);
    };
    const double by_vectors = recall(HnswStorage::Float32);
    const double by_codes = recall(HnswStorage::Int8);
    const double in_parallel = recall(HnswStorage::Int8, 4);
    RecordProperty(std::string(c.name) + " recall", std::to_string(by_codes) + " vs " + std::to_string(by_vectors) +
                                                        ", on 4 threads " + std::to_string(in_parallel));
    EXPECT_GE(by_vectors, 0.9);
    // With 600 true neighbours per case, 0.01 allows 6 fewer than linking by vectors, and the 0.03
    // for parallel insertion allows 18.
    EXPECT_GE(by_codes, by_vectors - 0.01);
    EXPECT_GE(in_parallel, by_vectors - 0.03);
  }
}

TEST(HnswGraph, StopsAddingWhenAsked) {
  std::mt19937 gen(1);
  std::vector<std::vector<float>> points;
  for (int i = 0; i < 100; ++i) points.push_back(random_values(4, gen));
  auto g = HnswGraph::create({.dim = 4}, 100);
  ASSERT_TRUE(g);
  std::stop_source stop;
  // The stop is requested before the first point, so the outcome does not depend on timing:
  // nothing may be added, and the call reports failure though every point would fit.
  stop.request_stop();
  EXPECT_FALSE(g->add_all(100, [&](std::size_t i) { return std::pair{points[i].data(), i}; }, 2, stop.get_token()));
  EXPECT_EQ(g->count(), 0u);
}

}  // namespace
}  // namespace velloran::platform
