#include "platform/hnsw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "platform/hnsw_kernels.h"

namespace velloran::platform {
namespace {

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
  if (hnsw_simd::avx2_fma_usable()) sets.emplace_back("avx2-fma", &hnsw_simd::kAvx2Fma);
  std::mt19937 gen(3);
  for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 63u, 64u, 65u, 768u, 771u}) {
    const auto a = random_values(n, gen);
    const auto b = random_values(n, gen);
    double dot = 0, l2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
      dot += double(a[i]) * b[i];
      l2 += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    }
    for (const auto& [name, k] : sets) {
      SCOPED_TRACE(::testing::Message() << name << ", n = " << n);
      const double tolerance = 1e-5 * (1.0 + std::sqrt(double(n)) * 4.0);
      EXPECT_NEAR(k->dot(a.data(), b.data(), n), dot, tolerance);
      EXPECT_NEAR(k->squared_l2(a.data(), b.data(), n), l2, tolerance * 4.0);
    }
  }
}

TEST(HnswKernels, TheProcessUsesTheFastSetWhereItRuns) {
  EXPECT_EQ(hnsw_kernels(), hnsw_simd::avx2_fma_usable() ? "avx2-fma" : "baseline");
  const float a[] = {1, 2, 3}, b[] = {4, 5, 7};
  EXPECT_FLOAT_EQ(hnsw_distance(HnswDistance::InnerProduct, a, b, 3), 1.0f - 35.0f);
  EXPECT_FLOAT_EQ(hnsw_distance(HnswDistance::SquaredL2, a, b, 3), 9.0f + 9.0f + 16.0f);
}

TEST(HnswGraph, RefusesWhatItCannotHold) {
  EXPECT_FALSE(HnswGraph::create({.dim = 0}, 10));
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
  ASSERT_TRUE(g->add_all(n, [&](std::size_t i) { return std::pair{points[i].data(), i}; }, 4));
  EXPECT_EQ(g->count(), n);
  for (std::size_t i = 0; i < n; i += 3) ASSERT_TRUE(g->mark(i));

  std::size_t found = 0, queries = 0;
  for (std::size_t q = 0; q < 60; ++q) {
    const auto query = random_values(dim, gen);
    std::vector<std::pair<float, std::size_t>> exact;
    for (std::size_t i = 0; i < n; ++i) {
      if (i % 3 != 0) exact.emplace_back(hnsw_distance(HnswDistance::SquaredL2, query.data(), points[i].data(), dim), i);
    }
    std::sort(exact.begin(), exact.end());
    std::set<std::size_t> truth;
    for (std::size_t i = 0; i < k; ++i) truth.insert(exact[i].second);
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
  EXPECT_GE(double(found) / double(queries * k), 0.95);

  ASSERT_TRUE(g->add(points[0].data(), 0));
  EXPECT_EQ(g->marked(), (n + 2) / 3 - 1);
  const auto own = g->search(points[0].data(), 1, 64);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].label, 0u);
}

TEST(HnswGraph, StopsAddingWhenAsked) {
  std::mt19937 gen(1);
  std::vector<std::vector<float>> points;
  for (int i = 0; i < 100; ++i) points.push_back(random_values(4, gen));
  auto g = HnswGraph::create({.dim = 4}, 100);
  ASSERT_TRUE(g);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(g->add_all(100, [&](std::size_t i) { return std::pair{points[i].data(), i}; }, 2, stop.get_token()));
  EXPECT_EQ(g->count(), 0u);
}

}  // namespace
}  // namespace velloran::platform
