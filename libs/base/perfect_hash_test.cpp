/*
 * Checks built layouts by reading them as a program would: hash the key, go to its one position
 * and compare the key stored there. The tests cover table sizes around the bucket boundaries,
 * absent keys, repeatable builds, refused input and the 32-bit arithmetic of the position.
 */
#include "base/perfect_hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace velloran::base {
namespace {

std::vector<std::string> asset_like_keys(std::size_t n) {
  std::vector<std::string> keys{"/index.html"};
  // The counter alone makes each key distinct. A request for 0 keys would still return
  // "/index.html".
  for (std::size_t i = 1; i < n; ++i) keys.push_back(fmt::format("/assets/chunk{}-{:08x}.js", i, i * 2654435761u));
  return keys;
}

// The key found at its one position, the way a table is read.
std::optional<std::size_t> find(const PhfLayout& layout, std::span<const std::string> keys, std::string_view key) {
  const auto pos = phf_position(phf_hashes(key, layout.table_key), layout.displacements,
                                static_cast<std::uint32_t>(layout.order.size()));
  const std::size_t k = layout.order[pos];
  // The comparison is what detects absence, because any text hashes to some valid position.
  return keys[k] == key ? std::optional(k) : std::nullopt;
}

TEST(PerfectHash, EveryKeyOnItsOwnPositionWithCeilNOverFivePairs) {
  struct Case {
    std::size_t keys;
    std::size_t pairs;
  };
  // The sizes 5 and 6 straddle the step from one pair to two; 252 / 5 = 50.4 rounds up to 51, and
  // 600 divides evenly into 120.
  for (const Case c : {Case{1, 1}, Case{4, 1}, Case{5, 1}, Case{6, 2}, Case{11, 3}, Case{252, 51}, Case{600, 120}}) {
    const auto keys = asset_like_keys(c.keys);
    const auto layout = phf_build(keys);
    ASSERT_TRUE(layout) << c.keys << " keys: " << layout.error();
    EXPECT_EQ(layout->displacements.size(), c.pairs) << c.keys << " keys";
    ASSERT_EQ(layout->order.size(), c.keys);
    // As many distinct indices as positions means that no key was stored twice.
    EXPECT_EQ(std::set<std::size_t>(layout->order.begin(), layout->order.end()).size(), c.keys)
        << "a key placed twice";
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(find(*layout, keys, keys[i]), i) << keys[i];
  }
}

TEST(PerfectHash, KeysNotInTheTableAreAbsent) {
  const auto keys = asset_like_keys(40);
  const auto layout = phf_build(keys);
  ASSERT_TRUE(layout);
  // Near misses in case, length and prefix. The last is "/index.html" plus a zero byte, 12 bytes
  // in all, which a comparison stopping at the terminator would wrongly accept.
  for (const std::string& absent : std::vector<std::string>{"/INDEX.HTML", "/Index.html", "/index.htm", "/index.html/", "index.html", "/", "",
                                   "/assets/", "/assets/chunk1", std::string("/index.html\0", 12)}) {
    EXPECT_EQ(find(*layout, keys, absent), std::nullopt) << absent;
  }
}

TEST(PerfectHash, SameKeysSameLayout) {
  const auto keys = asset_like_keys(60);
  const auto a = phf_build(keys);
  const auto b = phf_build(keys);
  ASSERT_TRUE(a && b);
  // The table key is compared as well, since it shows that both builds stopped at the same draw.
  EXPECT_EQ(a->table_key, b->table_key);
  EXPECT_EQ(a->displacements, b->displacements);
  EXPECT_EQ(a->order, b->order);
}

TEST(PerfectHash, Refusals) {
  EXPECT_FALSE(phf_build(std::vector<std::string>{}));
  // The repeated keys are not adjacent, so a check of neighbours alone would miss them.
  const auto twice = phf_build(std::vector<std::string>{"/a", "/b", "/a"});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "the key `/a` is given twice");
}

// The position is computed in wrapping 32-bit arithmetic before the modulo.
TEST(PerfectHash, PositionWrapsAt32Bits) {
  // The values make wrapping visible: in 64-bit arithmetic the sum would be 0x200000012, which is
  // 610 modulo 1000 instead of 18.
  const PhfHashes h{7, 0x80000001u, 0xfffffff0u};
  const std::vector<PhfDisplacement> d{{0, 0}, {2, 0x20}, {0, 0}};
  // g = 7 picks pair 1: 2 * 0x80000001 + 0x20 + 0xfffffff0 wraps to 0x12.
  EXPECT_EQ(phf_position(h, d, 1000), 0x12u % 1000);
}

}  // namespace
}  // namespace velloran::base
