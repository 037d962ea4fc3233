#include "base/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace velloran::base {
namespace {

TEST(Random, FillsWholeBufferWithFreshBytes) {
  // Large enough to need more than one getrandom call on some kernels.
  std::vector<std::uint8_t> a(40 << 20), b(64);
  random_bytes(a);
  random_bytes(b);
  // A buffer left partly unfilled would end in a long zero run.
  const auto tail = std::span(a).last(4096);
  EXPECT_FALSE(std::all_of(tail.begin(), tail.end(), [](auto v) { return v == 0; }));
  std::vector<std::uint8_t> c(64);
  random_bytes(c);
  EXPECT_NE(b, c);
  random_bytes({});  // an empty span is fine
}

}  // namespace
}  // namespace velloran::base
