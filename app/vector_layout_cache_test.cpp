/*
 * Checks when the layout cache answers from memory and when it computes, by counting calls to the
 * compute function it is given. The layouts are real ones, but only their identity and number of
 * positions are examined.
 */
#include "app/vector_layout_cache.h"

#include <gtest/gtest.h>

namespace velloran::app {
namespace {

using Vectors = std::vector<std::vector<float>>;

// The kept layout answers only for exactly the vectors it was computed from.
TEST(VectorLayoutCache, KeptForTheSameVectorsOnly) {
  const Vectors base = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  struct Case {
    const char* what;
    Vectors vectors;
    bool kept;
  };
  // The last case has the same nine numbers in the same order and also three vectors; only their
  // lengths differ, so it fails if the key leaves the lengths out.
  const Case cases[] = {
      {"the same vectors", base, true},
      {"one value changed", {{1, 0, 0}, {0, 1, 0}, {0, 0, 0.5f}}, false},
      {"two swapped", {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, false},
      {"one more", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}}, false},
      {"one less", {{1, 0, 0}, {0, 1, 0}}, false},
      {"the same values, split otherwise", {{1, 0, 0, 0}, {1, 0}, {0, 0, 1}}, false},
  };
  for (const auto& c : cases) {
    // A new cache for each case, so the first call must compute and the count starts from 0.
    VectorLayoutCache cache;
    int computed = 0;
    const auto compute = [&](std::span<const std::vector<float>> v) {
      ++computed;
      return search::layout_vector_map(v);
    };
    const auto first = cache.get_or_compute(base, compute);
    const auto second = cache.get_or_compute(c.vectors, compute);
    EXPECT_EQ(computed, c.kept ? 1 : 2) << c.what;
    // Compares pointers: a hit returns the very same object, not an equal copy.
    EXPECT_EQ(first == second, c.kept) << c.what;
    EXPECT_EQ(second->positions.size(), c.vectors.size()) << c.what;
  }
}

// Only the last layout is kept: going back to earlier vectors computes again.
TEST(VectorLayoutCache, KeepsTheLastOne) {
  VectorLayoutCache cache;
  const Vectors a = {{1, 0}}, b = {{0, 1}};
  int computed = 0;
  const auto compute = [&](std::span<const std::vector<float>> v) {
    ++computed;
    return search::layout_vector_map(v);
  };
  cache.get_or_compute(a, compute);
  cache.get_or_compute(b, compute);
  // find never computes, so these two checks leave the count at 2.
  EXPECT_EQ(cache.find(VectorLayoutCache::key_of(a)), nullptr);
  EXPECT_NE(cache.find(VectorLayoutCache::key_of(b)), nullptr);
  cache.get_or_compute(a, compute);
  // Storing b pushed a out, so the three calls for a, b and a each computed.
  EXPECT_EQ(computed, 3);
}

}  // namespace
}  // namespace velloran::app
