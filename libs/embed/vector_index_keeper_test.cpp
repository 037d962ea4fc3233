/*
 * Runs the keeper against a migrated test database and checks which changes a caller applies
 * itself and which go to a background build. Rows are written through the fixture's SQL helpers,
 * so the keeper learns of a change only when `current` next compares fingerprints. Builds run on
 * the keeper's own thread, so the tests call `wait_idle` before they rely on a build's result. The
 * counters in `stats` then tell which path was taken.
 */
#include "embed/vector_index_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/db/test_support.h"
#include "core/embed_index.h"

namespace velloran::embed {
namespace {

class VectorIndexKeeperTest : public core::testing::MigratedDbTest {
 protected:
  // An active row of a 4-value vector pointing along `axis` (tilted by `tilt` towards the next).
  void put(const std::string& hash, int axis, std::int64_t updated_at, float tilt = 0.0F) {
    std::vector<float> v(4, 0.0F);
    // Axes wrap at 4: axis 5 with tilt 0.05 gives (0, 1, 0.05, 0).
    v[axis % 4] = 1.0F;
    v[(axis + 1) % 4] = tilt;
    sql("INSERT INTO chunk_embeddings (content_hash, text, model_version, status, dim, vec, updated_at) VALUES (?, "
        "'t', 'm', 'active', 4, ?, ?) ON CONFLICT (content_hash) DO UPDATE SET vec = excluded.vec, updated_at = "
        "excluded.updated_at",
        hash, core::encode_vector(v), updated_at);
  }
  void drop(const std::string& hash) { sql("DELETE FROM chunk_embeddings WHERE content_hash = ?", hash); }

  // Returns void because ASSERT_TRUE needs it; a failed assertion leaves only this helper, and the
  // calling test runs on.
  template <class... A>
  void sql(const std::string& text, const A&... args) {
    auto conn = pool_->acquire();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute(text, args...)) << text;
  }

  std::shared_ptr<const VectorIndex> current(VectorIndexKeeper& keeper) {
    auto conn = pool_->acquire();
    EXPECT_TRUE(conn);
    return conn ? keeper.current(**conn) : nullptr;
  }

  // Sorted so that comparisons don't depend on the order in which the index lists its hashes.
  static std::vector<std::string> held(const VectorIndex& index) {
    auto h = index.held_hashes();
    std::sort(h.begin(), h.end());
    return h;
  }
};

TEST_F(VectorIndexKeeperTest, BuildsInTheBackgroundWhileCallersGetNothing) {
  put("a", 0, 10);
  put("b", 1, 20);
  VectorIndexKeeper keeper(*pool_, {.build_threads = 2});
  // No `start_build` here: this unanswered call itself asks for the build that `wait_idle` then
  // waits for.
  EXPECT_EQ(current(keeper), nullptr) << "no index yet: the caller answers from the stored vectors";
  keeper.wait_idle();
  const auto index = current(keeper);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(held(*index), (std::vector<std::string>{"a", "b"}));
  const auto stats = keeper.stats();
  EXPECT_EQ(stats.builds, 1u);
  EXPECT_EQ(stats.unanswered, 1u);
  EXPECT_EQ(stats.changes_applied, 0u);
}

// After the build each change of the stored vectors is brought in by the next caller, without a
// build, and the index then holds exactly the active rows.
TEST_F(VectorIndexKeeperTest, CallersBringInSmallChanges) {
  put("a", 0, 10);
  put("b", 1, 20);
  put("c", 2, 30);
  VectorIndexKeeper keeper(*pool_);
  keeper.start_build();
  keeper.wait_idle();

  struct Step {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> held;
    std::uint64_t added, removed;
    std::string nearest;  // the hash a query along axis 3, leaning to axis 1, finds first ("" for none)
  };
  // The steps build on each other, so their order matters. When "e" goes and "f" comes, the row
  // count stays 4, but the held hashes plus "f" make 5; that mismatch makes the keeper compare
  // hashes and find "e" gone.
  const Step steps[] = {
      {"nothing changed", [] {}, {"a", "b", "c"}, 0, 0, "b"},
      {"a new vector", [&] { put("d", 3, 40); }, {"a", "b", "c", "d"}, 1, 0, "d"},
      {"a new vector for a held hash", [&] { put("a", 3, 50, 0.1F); }, {"a", "b", "c", "d"}, 1, 0, "d"},
      {"a removed row", [&] { drop("d"); }, {"a", "b", "c"}, 0, 1, "a"},
      {"a row stored with an older time (another process's clock)", [&] { put("e", 3, 5); }, {"a", "b", "c", "e"}, 1, 0,
       "e"},
      {"removed and stored at once",
       [&] {
         drop("e");
         put("f", 2, 60);
       },
       {"a", "b", "c", "f"}, 1, 1, "a"},
      {"every row removed", [&] { sql("DELETE FROM chunk_embeddings"); }, {}, 0, 4, ""},
      {"stored again afterwards", [&] { put("g", 3, 70); }, {"g"}, 1, 0, "g"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto before = keeper.stats();
    step.change();
    const auto index = current(keeper);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(held(*index), step.held);
    const auto after = keeper.stats();
    EXPECT_EQ(after.builds, 1u) << "never rebuilt";
    EXPECT_EQ(after.points_added - before.points_added, step.added);
    EXPECT_EQ(after.points_removed - before.points_removed, step.removed);
    // The minimum score of -1 lets even a poor match through: in the first step "b" wins with
    // about 0.05 against 0 for "a" and "c".
    const auto hits = search_vector_index(*index, {0, 0.05F, 0, 1}, 1, -1.0F);
    EXPECT_EQ(hits.empty() ? "" : hits[0].content_hash, step.nearest);
  }
  EXPECT_EQ(keeper.stats().unanswered, 0u);
}

TEST_F(VectorIndexKeeperTest, LargeChangesAndPiledUpMarksGoToABuild) {
  // Times run from 10 to 109, so the rows stored at 1000 and later count as newer than the built
  // index.
  for (int i = 0; i < 100; ++i) put("h" + std::to_string(i), i, 10 + i, 0.01F * static_cast<float>(i));
  VectorIndexKeeper keeper(*pool_, {.caller_limit = 2});
  keeper.start_build();
  keeper.wait_idle();

  // Three new vectors are more than this keeper lets a caller add.
  for (int i = 0; i < 3; ++i) put("n" + std::to_string(i), i, 1000 + i);
  EXPECT_EQ(current(keeper), nullptr);
  keeper.wait_idle();
  auto index = current(keeper);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->held(), 103u);
  EXPECT_EQ(keeper.stats().builds, 2u);

  // Removals cost the caller only marks, but once they pile up the graph is built afresh.
  sql("DELETE FROM chunk_embeddings WHERE content_hash LIKE 'h%' AND CAST(substr(content_hash, 2) AS INTEGER) < 80");
  // `caller_limit` bounds vectors to add, not removals, so 80 removals pass a limit of 2. The same
  // call also asks for the rebuild before returning the marked index.
  index = current(keeper);
  ASSERT_NE(index, nullptr) << "the caller marked them itself";
  EXPECT_EQ(index->held(), 23u);
  // Holds even if the rebuild has already finished, since the shared pointer keeps the replaced
  // index alive.
  EXPECT_EQ(index->marked(), 80u);
  keeper.wait_idle();
  index = current(keeper);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->held(), 23u);
  EXPECT_EQ(index->marked(), 0u);
  EXPECT_EQ(keeper.stats().builds, 3u);
}

}  // namespace
}  // namespace velloran::embed
