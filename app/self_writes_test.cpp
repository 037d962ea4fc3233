#include "app/self_writes.h"

#include <gtest/gtest.h>

#include "app/vault_test_support.h"

namespace velloran::app {
namespace {

class SelfWritesTest : public testing::VaultAppTest {
 protected:
  std::map<std::string, std::chrono::steady_clock::time_point> writes() {
    auto slot = state_.vault().read();
    std::lock_guard lock((*slot)->self_writes->mu);
    return (*slot)->self_writes->writes;
  }
};

TEST_F(SelfWritesTest, WithoutAVaultNothingHappens) {
  mark_self_write(state_, "a.md");
  EXPECT_TRUE(image_basename_snapshot(state_).empty());
}

TEST_F(SelfWritesTest, TheLastWriteOfAPathCounts) {
  ASSERT_TRUE(open(make_vault("v", {{"img/Logo.SVG", "<svg/>"}})));
  const auto before = std::chrono::steady_clock::now();
  mark_self_write(state_, "notes/a.md");
  const auto first = writes().at("notes/a.md");
  mark_self_write(state_, "notes/a.md");
  mark_self_write(state_, "notes\\b.md");
  const auto all = writes();
  EXPECT_EQ(all.size(), 2u);
  EXPECT_GE(first, before);
  EXPECT_GE(all.at("notes/a.md"), first);
  EXPECT_TRUE(all.contains("notes\\b.md")) << "kept exactly as given";

  EXPECT_EQ(image_basename_snapshot(state_), (core::ImageNameMap{{"logo.svg", "img/Logo.SVG"}}));
}

}  // namespace
}  // namespace velloran::app
