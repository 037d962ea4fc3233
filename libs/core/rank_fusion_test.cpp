/*
 * Checks the order fuse_rrf gives for small sets of lists, and the exact sums behind it.
 */
#include "core/rank_fusion.h"

#include <gtest/gtest.h>

namespace velloran::core {
namespace {

// In the third row b scores 1/62 twice, about 0.0323, and so passes a and c, which score 1/61
// once, about 0.0164.
TEST(FuseRrf, Table) {
  using Lists = std::vector<std::vector<std::string>>;
  const struct {
    const char* name;
    Lists lists;
    std::vector<std::string> order;
  } cases[] = {
      {"nothing", {{}, {}}, {}},
      {"one list keeps its order", {{"a", "b", "c"}, {}}, {"a", "b", "c"}},
      {"a note in both lists comes first", {{"a", "b"}, {"c", "b"}}, {"b", "a", "c"}},
      // Equal scores: first met first, the first list before the second.
      {"ties in the order first met", {{"a", "b"}, {"c", "d"}}, {"a", "c", "b", "d"}},
      {"second list only", {{}, {"x", "y"}}, {"x", "y"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& f : fuse_rrf(c.lists)) got.push_back(f.id);
    EXPECT_EQ(got, c.order) << c.name;
  }
}

TEST(FuseRrf, Scores) {
  const std::vector<std::vector<std::string>> lists = {{"a", "b"}, {"a"}};
  const auto fused = fuse_rrf(lists);
  ASSERT_EQ(fused.size(), 2u);
  // a is first in both lists, and b is second in one.
  EXPECT_DOUBLE_EQ(fused[0].score, 2.0 / 61.0);
  EXPECT_DOUBLE_EQ(fused[1].score, 1.0 / 62.0);
}

}  // namespace
}  // namespace velloran::core
