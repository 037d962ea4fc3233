// A move recorded as pending and not ended (the process was killed between the file step and the
// index step) is settled by the next start: finished when the file moved, dropped when it did not.
#include "core/move_journal.h"

#include <gtest/gtest.h>

#include "core/indexer.h"
#include "core/indexer_test_support.h"

namespace velloran::core {
namespace {

namespace fs = std::filesystem;
using testing::IndexedVault;

struct MoveJournal : ::testing::Test {
  IndexedVault v;

  void SetUp() override {
    v.write("Projects/a.md", "a text\n");
    v.write("Projects/sub/b.md", "b text\n");
    v.write("c.md", "c text\n");
    ASSERT_TRUE(full_scan(v.root, *v.pool));
  }
  // (path, id) of the alive notes in path order.
  std::vector<std::pair<std::string, std::string>> notes() {
    auto conn = v.pool->acquire();
    auto rows = (*conn)->query<std::string, std::string>(
        "SELECT path, id FROM notes WHERE deleted_at IS NULL ORDER BY path");
    EXPECT_TRUE(rows);
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [p, id] : *rows) out.emplace_back(std::move(p), std::move(id));
    return out;
  }
  std::optional<SettledMove> settle() {
    auto held = acquire_index_lock(v.root);
    EXPECT_TRUE(held);
    auto r = settle_interrupted_move(v.root, *v.pool, *held);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::nullopt;
  }
};

TEST_F(MoveJournal, AMoveWhoseFileMovedIsFinishedAndOneThatDidNotIsDropped) {
  const auto before = notes();
  auto id_of = [&](const std::string& path) {
    for (const auto& [p, id] : before) {
      if (p == path) return id;
    }
    return std::string();
  };
  EXPECT_EQ(settle(), std::nullopt) << "nothing recorded";

  // Killed after the folder moved on disk: its notes follow it with their ids.
  ASSERT_TRUE(begin_move(*v.pool, {"Projects", "Archive/Old", true}));
  fs::create_directories(v.root / "Archive");
  fs::rename(v.root / "Projects", v.root / "Archive/Old");
  EXPECT_EQ(settle(), (SettledMove{{"Projects", "Archive/Old", true}, true}));
  EXPECT_EQ(notes(), (std::vector<std::pair<std::string, std::string>>{{"Archive/Old/a.md", id_of("Projects/a.md")},
                                                                       {"Archive/Old/sub/b.md", id_of("Projects/sub/b.md")},
                                                                       {"c.md", id_of("c.md")}}));
  EXPECT_EQ(settle(), std::nullopt) << "the record is gone";

  // A note's move, the same way.
  ASSERT_TRUE(begin_move(*v.pool, {"c.md", "d.md", false}));
  fs::rename(v.root / "c.md", v.root / "d.md");
  EXPECT_EQ(settle()->finished, true);
  EXPECT_EQ(notes().back(), (std::pair<std::string, std::string>{"d.md", id_of("c.md")}));

  // Killed before the file moved: nothing had changed, and nothing does.
  ASSERT_TRUE(begin_move(*v.pool, {"d.md", "e.md", false}));
  const auto kept = notes();
  EXPECT_EQ(settle(), (SettledMove{{"d.md", "e.md", false}, false}));
  EXPECT_EQ(notes(), kept);
  EXPECT_TRUE(fs::exists(v.root / "d.md"));
}

}  // namespace
}  // namespace velloran::core
