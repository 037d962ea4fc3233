#include "base/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "base/testing/without_getrandom.h"
#include "base/ulid.h"

namespace velloran::base {
namespace {

TEST(Random, FillsWholeBufferWithFreshBytes) {
  // Large enough to need more than one getrandom call on some kernels.
  std::vector<std::uint8_t> a(40 << 20), b(64);
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  // A buffer left partly unfilled would end in a long zero run.
  const auto tail = std::span(a).last(4096);
  EXPECT_FALSE(std::all_of(tail.begin(), tail.end(), [](auto v) { return v == 0; }));
  std::vector<std::uint8_t> c(64);
  ASSERT_TRUE(random_bytes(c));
  EXPECT_NE(b, c);
  EXPECT_TRUE(random_bytes({}));  // an empty span is fine
}

TEST(Random, AFailingSourceIsAnErrorNotACrash) {
  const int code = testing::run_without_getrandom([] {
    std::uint8_t bytes[16] = {};
    auto r = random_bytes(bytes);
    if (r || r.error() != std::errc::function_not_supported) return 1;
    // Ids only need to be unique: they are still made, valid and increasing.
    std::set<std::string> ids;
    std::string last;
    for (int i = 0; i < 1000; ++i) {
      std::string id = new_ulid();
      if (!is_ulid(id) || id <= last) return 2;
      ids.insert(id);
      last = std::move(id);
    }
    return ids.size() == 1000 ? 0 : 3;
  });
  if (code == testing::kNoSeccomp) GTEST_SKIP() << "this process may not install a seccomp filter";
  EXPECT_EQ(code, 0) << "1: no error, 2: bad or unordered id, 3: repeated id, above 128: killed by a signal";
}

}  // namespace
}  // namespace velloran::base
