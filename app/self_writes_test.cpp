#include "app/self_writes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/vault_test_support.h"
#include "app/watcher_bridge.h"
#include "base/hash.h"

namespace velloran::app {
namespace {

namespace fs = std::filesystem;

class SelfWritesTest : public testing::VaultAppTest {
 protected:
  std::map<std::string, SelfWrite> writes() {
    auto slot = state_.vault().read();
    std::lock_guard lock((*slot)->self_writes->mu);
    return (*slot)->self_writes->writes;
  }
};

TEST_F(SelfWritesTest, WithoutAVaultNothingHappens) {
  mark_self_write(state_, "a.md");
  EXPECT_TRUE(image_basename_snapshot(state_).empty());
}

TEST_F(SelfWritesTest, TheLastWriteOfAPathCountsWithWhatItLeft) {
  const fs::path root = make_vault("v", {{"img/Logo.SVG", "<svg/>"}, {"notes/a.md", "\xEF\xBB\xBFhello"}});
  ASSERT_TRUE(open(root));
  const auto before = std::chrono::steady_clock::now();
  mark_self_write(state_, "notes/a.md");
  const auto first = writes().at("notes/a.md");
  mark_self_write(state_, "notes/a.md");
  mark_self_removal(state_, "notes\\b.md");
  const auto all = writes();
  EXPECT_EQ(all.size(), 2u);
  EXPECT_GE(first.at, before);
  EXPECT_GE(all.at("notes/a.md").at, first.at);
  EXPECT_EQ(all.at("notes/a.md").hash, base::sha256_hex("hello")) << "hashed as the index hashes the text";
  EXPECT_EQ(all.at("notes\\b.md").hash, std::nullopt) << "kept exactly as given, as a removal";

  EXPECT_EQ(image_basename_snapshot(state_), (core::ImageNameMap{{"logo.svg", "img/Logo.SVG"}}));
}

// An event on a path the program just wrote is its echo only while the file still holds what
// the program left there; what another program did right after reaches the index.
TEST(DropSelfWrites, AnEchoIsJudgedByWhatTheFileHolds) {
  base::testing::TempDir tmp;
  const fs::path root = tmp.path();
  auto write = [&](const std::string& name, const std::string& text) { std::ofstream(root / name) << text; };
  write("kept.md", "mine");
  write("edited.md", "theirs");
  write("recreated.md", "back again");
  const auto now = std::chrono::steady_clock::now();

  SelfWriteRegistry registry;
  registry.writes = {
      {"kept.md", {now, base::sha256_hex("mine")}},          // still what the program wrote
      {"edited.md", {now, base::sha256_hex("mine")}},        // another program wrote after it
      {"removed.md", {now, base::sha256_hex("mine")}},       // another program removed it
      {"deleted.md", {now, std::nullopt}},                   // the program removed it; still gone
      {"recreated.md", {now, std::nullopt}},                 // removed by the program, written again since
      {"stale.md", {now - std::chrono::seconds(3), base::sha256_hex("x")}},
  };
  core::WatchBatch batch;
  batch.changed = {"kept.md", "edited.md", "recreated.md", "other.md"};
  batch.gone = {"removed.md", "deleted.md", "stale.md"};
  drop_self_writes(batch, registry, now, root);

  EXPECT_EQ(batch.changed, (std::vector<std::string>{"edited.md", "recreated.md", "other.md"}));
  EXPECT_EQ(batch.gone, (std::vector<std::string>{"removed.md", "stale.md"}));
  EXPECT_FALSE(registry.writes.contains("stale.md")) << "entries 2 s old are purged";
  EXPECT_TRUE(registry.writes.contains("kept.md")) << "a matched entry stays for the next echo";
}

}  // namespace
}  // namespace velloran::app
