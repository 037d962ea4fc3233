/*
 * Tests the sync pass and its background loop against a real migrated database and a state file in
 * a temporary vault. The fixture's helpers set up index rows and read them back as text, while the
 * file side is prepared through `record_change` or by writing to the vault directly. The loop
 * tests run on a test clock, so periods pass only when the test advances it, and they must wait
 * until the loop sleeps before doing so. A recording sink carries events from the loop's thread to
 * the test.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/rt/clock.h"
#include "base/testing/temp_dir.h"
#include "core/db.h"
#include "core/state_sync.h"
#include "core/text_file.h"

namespace velloran::core {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;

class SyncOnce : public ::testing::Test {
 protected:
  // The database lives beside the vault, not in it, so a ".velloran" folder found in the vault
  // comes from the state code or from the test itself.
  void SetUp() override {
    fs::create_directories(vault());
    fs::create_directories(tmp_ / "data");
    auto p = open_db(tmp_ / "data");
    ASSERT_TRUE(p) << p.error().to_string();
    pool_.emplace(std::move(*p));
    ASSERT_TRUE(run_migrations(*pool_));
  }
  void TearDown() override {
    // The pool is empty when `SetUp` stopped before opening the database, and it is closed here
    // while the temporary directory still exists.
    if (pool_) pool_->close();
  }

  fs::path vault() const { return tmp_ / "vault"; }
  // A failed ASSERT returns from this helper only; the calling test records the failure and goes
  // on.
  void sql(std::string_view text) {
    auto conn = pool_->acquire();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute_batch(text)) << text;
  }
  // Columns are joined by "|" and each row ends in ";", so two rows read "N1|0;N2|1;" and an empty
  // result is the empty string.
  std::string query(std::string_view text) {
    auto conn = pool_->acquire();
    std::string out;
    auto r = (*conn)->for_each_row(text, [&](const db::Row& row) -> db::SqlResult<void> {
      for (int i = 0; i < row.column_count(); ++i) {
        if (i) out += '|';
        out += row.is_null(i) ? "NULL" : *row.get<std::string>(i);
      }
      out += ';';
      return {};
    });
    EXPECT_TRUE(r);
    return out;
  }
  void add_note(std::string_view id, std::string_view path, bool locked, bool deleted = false) {
    // The values are pasted into the SQL text, so an id or path with a single quote would break
    // the statement.
    sql(fmt::format("INSERT INTO notes (id, path, content_hash, locked, deleted_at) VALUES ('{}', '{}', 'h', {}, {})",
                    id, path, locked ? 1 : 0, deleted ? "1" : "NULL"));
  }
  // Returns whether the index changed, not whether the file was written. A failed pass is recorded
  // as a test failure and counts as no change.
  bool pass() {
    auto r = sync_once(vault(), *pool_);
    EXPECT_TRUE(r) << r.error().to_string();
    return r.value_or(false);
  }

  TempDir tmp_;
  std::optional<db::Pool> pool_;
};

TEST_F(SyncOnce, FreshVaultWritesAndChangesNothing) {
  add_note("N1", "a.md", false);
  EXPECT_FALSE(pass());
  // An unlocked note adds no entry to the index's view, so the merged state equals the empty
  // loaded one and no save takes place.
  EXPECT_FALSE(fs::exists(vault() / ".velloran"));
}

TEST_F(SyncOnce, IndexOnlyNoteLockEntersTheFileWithTimeZero) {
  add_note("N1", "a.md", true);
  // The pass writes the file here, yet returns false because the note's flag was already set.
  EXPECT_FALSE(pass());
  const SharedState s = load_shared_state(vault());
  EXPECT_EQ(s.notes.at("a.md"), (LockEntry{true, 0}));
}

TEST_F(SyncOnce, FileEntriesDecideNoteFlagsInBothDirections) {
  add_note("N1", "a.md", true);
  add_note("N2", "b.md", false);
  add_note("N3", "gone.md", false, /*deleted=*/true);
  ASSERT_TRUE(record_change(vault(), "a.md", false, false, 1700000000000));
  ASSERT_TRUE(record_change(vault(), "b.md", true, false, 5));
  ASSERT_TRUE(record_change(vault(), "gone.md", true, false, 5));
  const std::string before = read_text_file(vault() / ".velloran/state.json").value();
  EXPECT_TRUE(pass());
  EXPECT_EQ(query("SELECT id, locked FROM notes ORDER BY id"), "N1|0;N2|1;N3|0;");
  // The index's view added nothing newer, so the file is left byte for byte as it was.
  EXPECT_EQ(read_text_file(vault() / ".velloran/state.json").value(), before);
  EXPECT_FALSE(pass());
}

// In "older unlock loses" the row's 10 beats the file's 5: the file is rewritten to {true, 10},
// but the row was already there, so the pass reports no change. In "newer unlock wins" the file's
// 5 beats the row's 3 and the row is deleted.
TEST_F(SyncOnce, FolderLocksFollowTheNewestTime) {
  struct Case {
    std::string file_entry;  // locked flag and ts recorded in the file
    bool locked;
    std::int64_t ts;
    std::optional<std::int64_t> row;  // folder_locks.locked_at before the pass
    bool changed;
    std::string rows_after;
    LockEntry file_after;
  } cases[] = {
      {"lock arrives", true, 5, std::nullopt, true, "Projects|5;", {true, 5}},
      {"older unlock loses", false, 5, 10, false, "Projects|10;", {true, 10}},
      {"newer unlock wins", false, 5, 3, true, "", {false, 5}},
      {"equal time keeps the lock", false, 10, 10, false, "Projects|10;", {true, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_entry);
    // The cases share one fixture, so both sides are cleared before each of them.
    sql("DELETE FROM folder_locks");
    fs::remove_all(vault() / ".velloran");
    if (c.row) sql(fmt::format("INSERT INTO folder_locks (path, locked_at) VALUES ('Projects', {})", *c.row));
    ASSERT_TRUE(record_change(vault(), "Projects", c.locked, true, c.ts));
    EXPECT_EQ(pass(), c.changed);
    EXPECT_EQ(query("SELECT path, locked_at FROM folder_locks"), c.rows_after);
    EXPECT_EQ(load_shared_state(vault()).folders.at("Projects"), c.file_after);
  }
}

TEST_F(SyncOnce, UnwritableVaultFailsThePassAndTouchesNoRow) {
  // The locked note is what makes a save necessary; without it the merged state would equal the
  // empty loaded one and the pass would succeed.
  add_note("N1", "a.md", true);
  add_note("N2", "b.md", false);
  // A file where the state folder belongs makes every save fail, even for root.
  ASSERT_TRUE(write_whole_file(vault() / ".velloran", "x"));
  auto r = sync_once(vault(), *pool_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VaultError::Kind::Io);
  EXPECT_EQ(query("SELECT id, locked FROM notes ORDER BY id"), "N1|1;N2|0;");
}

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, const base::Json& payload) override {
    // Events arrive on the loop's thread while the test may be waiting, so the list is guarded by
    // the mutex.
    std::lock_guard lock(mu_);
    events_.push_back(std::string(event) + " " + payload.dump());
    cv_.notify_all();
  }
  // Waits until `n` events arrived (or a generous real-time limit passed) and returns them.
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock lock(mu_);
    // The predicate also covers events that came before the wait, and with `n` 0 it returns at
    // once. After a timeout the list may be shorter than `n`, which the caller's comparison then
    // reports.
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= n; });
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

TEST_F(SyncOnce, TaskRunsAtOnceThenEveryPeriodAndStopsOnAbort) {
  base::rt::Runtime runtime(1, 2);
  base::rt::TestClock clock;
  auto sink = std::make_shared<RecordingSink>();
  add_note("N1", "a.md", false);
  ASSERT_TRUE(record_change(vault(), "a.md", true, false, 5));

  auto task = state_sync_task(runtime, vault(), *pool_, sink, clock);
  // The event follows the pass, so once it has arrived the index can be queried without a race.
  EXPECT_EQ(sink->wait_for(1), std::vector<std::string>{"vault://locks-changed null"});
  EXPECT_EQ(query("SELECT locked FROM notes"), "1;");

  // The next pass waits a full period; a change made meanwhile is applied then.
  clock.wait_for_sleepers(1);
  ASSERT_TRUE(record_change(vault(), "a.md", false, false, 6));
  // Advances 29 of the 30 seconds, which must not start a pass; the single second added below
  // completes the period.
  clock.advance(kStateSyncPeriod - std::chrono::seconds(1));
  EXPECT_EQ(query("SELECT locked FROM notes"), "1;");
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(sink->wait_for(2).size(), 2u);
  EXPECT_EQ(query("SELECT locked FROM notes"), "0;");

  // With the loop asleep between passes, the abort ends a wait rather than a pass.
  clock.wait_for_sleepers(1);
  task.abort();
  auto joined = task.join();
  ASSERT_FALSE(joined);
  EXPECT_TRUE(joined.error().is_cancelled());
  // Two events are already there, so this returns the whole list at once, and a third would show
  // in its size.
  EXPECT_EQ(sink->wait_for(2).size(), 2u);
}

TEST_F(SyncOnce, TaskLogsAFailedPassAndGoesOn) {
  base::rt::Runtime runtime(1, 2);
  base::rt::TestClock clock;
  auto sink = std::make_shared<RecordingSink>();
  base::log::CaptureLog cap;
  add_note("N1", "a.md", true);
  ASSERT_TRUE(write_whole_file(vault() / ".velloran", "x"));

  auto task = state_sync_task(runtime, vault(), *pool_, sink, clock);
  // A sleeping loop means that the first pass has ended in failure, so the blocking file can be
  // removed before the second one starts.
  clock.wait_for_sleepers(1);
  fs::remove(vault() / ".velloran");
  clock.advance(kStateSyncPeriod);
  // The second pass saves the file; wait for it in real time rather than on the test clock.
  for (int i = 0; i < 2000 && !fs::exists(vault() / ".velloran/state.json"); ++i) {
    // 2000 rounds of 10 ms give the second pass about 20 seconds. The sink cannot signal it,
    // because the note is already locked and the pass changes no row.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  task.abort();
  (void)task.join();

  const auto warnings = cap.find("state_sync: sync_once failed", base::log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "velloran_lib::commands");
  EXPECT_NE(warnings[0].field("error")->find("Io("), std::string::npos);
  EXPECT_TRUE(fs::exists(vault() / ".velloran/state.json"));  // the second pass went through
  EXPECT_TRUE(sink->wait_for(0).empty());
}

}  // namespace
}  // namespace velloran::core
