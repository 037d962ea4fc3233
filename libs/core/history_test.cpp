/*
 * Checks when versions are added, pruned, ordered, read and deleted, against the fixture's
 * database. Most tests write through save and compare the complete history that versions reads
 * back, so a row too many fails them just as a missing one does. Times are passed in as plain
 * numbers, so no test has to wait for the spacing or age limits to pass.
 */
#include "core/history.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "core/db.h"
#include "core/db/test_support.h"

namespace velloran::core {
namespace {

using testing::TempDir;

class HistoryTest : public testing::MigratedDbTest {
 protected:

  // ASSERT_TRUE returns only from this helper. The test is marked failed, but its body goes on
  // after the call.
  void save(std::string_view note, std::string_view text, std::int64_t at) {
    auto r = record_snapshot(*pool_, note, text, at);
    ASSERT_TRUE(r) << r.error().to_string();
  }

  // (saved_at, text) of every version of the note, newest first.
  std::vector<std::pair<std::int64_t, std::string>> versions(std::string_view note) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    const auto list = history_list(*pool_, note).value();
    for (const auto& v : list) {
      // The list carries only lengths, so each text is fetched by its id.
      out.emplace_back(v.saved_at, history_get(*pool_, v.id).value().value());
    }
    return out;
  }

};

using Versions = std::vector<std::pair<std::int64_t, std::string>>;

// The steps share one note and run in order, each starting from the rows the earlier ones left.
// `after` is the whole history expected after that step, including the steps that add nothing.
TEST_F(HistoryTest, SpacingAndUnchangedTexts) {
  // A year is well past the age limit, yet the repeated "v2" removes nothing: an unchanged text
  // returns before the prunes are reached.
  constexpr std::int64_t kYear = 365 * 86400;
  struct Step {
    std::string text;
    std::int64_t at;
    Versions after;
  } steps[] = {
      {"v0", 1000, {{1000, "v0"}}},                                        // first save
      {"v1", 1060, {{1000, "v0"}}},                                        // 60 s later: nothing
      {"v2", 1179, {{1000, "v0"}}},                                        // 179 s: still nothing
      {"v2", 1180, {{1180, "v2"}, {1000, "v0"}}},                          // 180 s: added
      {"v2", 1180 + kYear, {{1180, "v2"}, {1000, "v0"}}},                  // same text, however late
      {"x", 500, {{1180, "v2"}, {1000, "v0"}}},                            // clock set back
      {"x", 1359, {{1180, "v2"}, {1000, "v0"}}},                           // 179 s past the latest
      {"x", 1360, {{1360, "x"}, {1180, "v2"}, {1000, "v0"}}},              // 180 s past it
  };
  for (const auto& s : steps) {
    save("n", s.text, s.at);
    EXPECT_EQ(versions("n"), s.after) << s.text << " at " << s.at;
  }
}

// Both second saves make the subtraction overflow: min - max must count as too early, max - min as
// late enough. Saving at min also exercises the clamp of the age bound.
TEST_F(HistoryTest, ExtremeTimesDoNotOverflow) {
  const auto min = std::numeric_limits<std::int64_t>::min();
  const auto max = std::numeric_limits<std::int64_t>::max();
  save("n", "a", max);
  save("n", "b", min);  // far before the latest: nothing
  EXPECT_EQ(versions("n"), (Versions{{max, "a"}}));
  save("m", "a", min);
  save("m", "b", max);  // far after: added, and the age prune keeps nothing older than 30 days
  EXPECT_EQ(versions("m"), (Versions{{max, "b"}}));
}

TEST_F(HistoryTest, PrunesByCountAndAge) {
  // Saves 200 s apart clear the 180 s spacing, and all 51 span 10000 s, far less than 30 days, so
  // only the count prune can remove one.
  for (int i = 0; i < 51; ++i) save("n", fmt::format("t{}", i), 1000 + i * 200);
  auto list = history_list(*pool_, "n").value();
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.back().saved_at, 1200);  // the oldest (t0 at 1000) is gone
  EXPECT_EQ(list.front().saved_at, 1000 + 50 * 200);

  const std::int64_t day = 86400;
  save("old", "a", 0);
  save("other", "a", 0);
  // The bound is 31 - 30 = 1 day, or 86400, and the version at 0 lies below it.
  save("old", "b", 31 * day);  // the 31-day-old version goes with this insert
  EXPECT_EQ(versions("old"), (Versions{{31 * day, "b"}}));
  EXPECT_EQ(versions("other"), (Versions{{0, "a"}}));  // never saved again: kept
  save("edge", "a", 0);
  // Here the bound is exactly 0, and 0 < 0 is false.
  save("edge", "b", 30 * day);  // exactly 30 days: kept
  EXPECT_EQ(history_list(*pool_, "edge").value().size(), 2u);
}

TEST_F(HistoryTest, EqualTimesOrderByIdAndTheNewestCountsAsLatest) {
  // Inserted directly, because record_snapshot would refuse a second version with a gap of 0.
  ASSERT_TRUE((*pool_->acquire())
                  ->execute_batch("INSERT INTO note_history (note_id, saved_at, content) VALUES "
                                  "('n', 100, 'older'), ('n', 100, 'newer');"));
  auto list = history_list(*pool_, "n").value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_GT(list[0].id, list[1].id);
  // The latest is "newer": its text adds nothing, the other text does.
  save("n", "newer", 1000);
  EXPECT_EQ(history_list(*pool_, "n").value().size(), 2u);
  save("n", "older", 1000);
  // The text "older" is already in the history, but only the latest version is compared, so it is
  // stored again.
  EXPECT_EQ(versions("n").front(), (std::pair<std::int64_t, std::string>{1000, "older"}));
}

TEST_F(HistoryTest, ReadAndDelete) {
  save("a", "héllo\nwörld", 10);
  save("b", "other", 10);
  auto list = history_list(*pool_, "a").value();
  ASSERT_EQ(list.size(), 1u);
  // The two accented letters take two bytes each in UTF-8, so the same text is 13 bytes long.
  EXPECT_EQ(list[0].chars, 11);  // characters, not bytes
  EXPECT_EQ(note_history_entry(list[0]), (NoteHistoryEntry{static_cast<double>(list[0].id), 10.0}));
  const auto id = list[0].id;

  EXPECT_EQ(history_get(*pool_, id).value(), "héllo\nwörld");
  EXPECT_EQ(history_get_for_note(*pool_, "a", id).value(), "héllo\nwörld");
  EXPECT_EQ(history_get_for_note(*pool_, "b", id).value(), std::nullopt);
  EXPECT_EQ(history_get(*pool_, id + 100).value(), std::nullopt);
  EXPECT_TRUE(history_list(*pool_, "nobody").value().empty());

  ASSERT_TRUE(history_delete_for_note(*pool_, "a"));
  EXPECT_TRUE(history_list(*pool_, "a").value().empty());
  EXPECT_EQ(history_list(*pool_, "b").value().size(), 1u);
}

TEST_F(HistoryTest, DatabaseFailuresAreSqlErrors) {
  // Without the table, the first query of record_snapshot fails, before anything is inserted.
  ASSERT_TRUE((*pool_->acquire())->execute_batch("DROP TABLE note_history"));
  auto r = record_snapshot(*pool_, "n", "t", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "sqlite error: error returned from database: (code: 1) no such table: note_history");
}

}  // namespace
}  // namespace velloran::core
