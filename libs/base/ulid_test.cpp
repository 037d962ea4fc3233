/*
 * Checks the ULID encoding against fixed texts, the order of ids made in a burst, and the
 * recognition of well-formed and malformed text.
 */
#include "base/ulid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velloran::base {
namespace {

TEST(Ulid, EncodesTimeAndRandomBits) {
  const UlidRandom zeros{};
  const UlidRandom ones{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Distinct bytes reveal a swapped or misplaced byte, which the uniform patterns cannot.
  const UlidRandom counting{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    std::uint64_t ms;
    UlidRandom random;
    std::string text;
  } cases[] = {
      {0, zeros, "00000000000000000000000000"},
      {(1ull << 48) - 1, ones, "7ZZZZZZZZZZZZZZZZZZZZZZZZZ"},
      {1469918176385, counting, "01ARYZ6S41041061050R3GG28A"},
      {1469918176385, zeros, "01ARYZ6S410000000000000000"},
      {0, ones, "0000000000ZZZZZZZZZZZZZZZZ"},
      // only the low 48 bits of the time count
      {(1ull << 48) | 1, zeros, "00000000010000000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ulid_from(c.ms, c.random), c.text) << c.ms;
    EXPECT_TRUE(is_ulid(c.text));
  }
}

TEST(Ulid, NewIdsAreValidAndStrictlyIncreasing) {
  std::vector<std::string> ids;
  // Ids that share a millisecond take the increment path of new_ulid instead of a fresh draw.
  for (int i = 0; i < 2000; ++i) ids.push_back(new_ulid());  // many fall in one millisecond
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(is_ulid(ids[i])) << ids[i];
    if (i > 0) {
      // Comparing text is enough: the length is fixed and the alphabet ascends in ASCII, so text
      // order equals numeric order.
      ASSERT_LT(ids[i - 1], ids[i]);
    }
  }
}

TEST(Ulid, Recognition) {
  // The first symbol carries three bits (3 + 25 * 5 = 128), so "7" is its largest value.
  const std::pair<std::string, bool> cases[] = {
      {"01ARYZ6S41041061050R3GG28A", true},
      {"01ARYZ6S41041061050R3GG28", false},    // 25 characters
      {"01ARYZ6S41041061050R3GG28AB", false},  // 27
      {"01arYZ6S41041061050R3GG28A", false},   // lower case
      {"01ARYZ6S41041061050R3GG2IA", false},   // I is not in the alphabet
      {"81ARYZ6S41041061050R3GG28A", false},   // more than 128 bits
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(is_ulid(text), ok) << text;
}

}  // namespace
}  // namespace velloran::base
