#include "search/layout_quality.h"

#include <gtest/gtest.h>

namespace velloran::search {
namespace {

TEST(Trustworthiness, PenalisesFalseNeighboursByTheirTrueRank) {
  const std::vector<std::vector<float>> line = {{0}, {1}, {2}, {3}, {4}, {5}};
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> positions;
    std::size_t k;
    double expected;
  };
  const std::vector<Case> cases = {
      {"faithful", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, 1, 1.0},
      {"mirrored is as good", {{0, 5}, {0, 4}, {0, 3}, {0, 2}, {0, 1}, {0, 0}}, 1, 1.0},
      // Point 5 moved between 0 and 1: it becomes the nearest of 0, 1 and (by index) of itself to
      // 0, each time ranked fifth in truth: penalty 3 x 4, T = 1 - 2 / (6 * 1 * 8) * 12.
      {"one point moved far", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {0.5f, 0}}, 1, 0.5},
      {"k too large for n", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {0.5f, 0}}, 4, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(trustworthiness(line, c.positions, c.k), c.expected);
  }
}

}  // namespace
}  // namespace velloran::search
