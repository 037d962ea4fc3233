/*
 * Checks the order of versions along one ascending list, then that build text does not count and
 * that malformed versions are refused.
 */
#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <vector>

#include "shell/context.h"

namespace velloran::shell {
namespace {

TEST(SemVer, OrdersByPrecedence) {
  // Each version is below the next.
  const std::vector<std::string> ascending = {"0.0.9",       "0.0.10",      "0.1.0-alpha", "0.1.0-alpha.1",
                                              "0.1.0-alpha.beta", "0.1.0-beta.2", "0.1.0-beta.11", "0.1.0-rc.1",
                                              "0.1.0",       "1.0.0",       "10.0.0"};
  // Neighbours are compared in both directions, so an order that answers "less" whichever way it
  // is asked would fail.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto a = parse_semver(ascending[i]);
    const auto b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a.has_value() && b.has_value()) << ascending[i];
    EXPECT_EQ(semver_order(*a, *b), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(semver_order(*b, *a), std::strong_ordering::greater) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(semver_order(*parse_semver("1.2.3+a"), *parse_semver("1.2.3+b")), std::strong_ordering::equal);
  // In turn: a missing patch number, a leading zero, an empty pre-release, a letter in front and a
  // letter as the patch number.
  for (const char* bad : {"1.2", "01.2.3", "1.2.3-", "v1.2.3", "1.2.x"}) EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
}

}  // namespace
}  // namespace velloran::shell
