// A note keeps who it is when its file leaves the vault and comes back (a checkout of an older
// commit and back, a sync tool re-adding a file), whichever indexer driver sees the return; a
// note the user put in the trash is never taken over by a new file; links follow the alive note
// that holds their name; and a note that arrives at a locked path is locked from its first row.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "core/history.h"
#include "core/indexer.h"
#include "core/indexer_test_support.h"
#include "core/state_sync.h"

namespace velloran::core {
namespace {

namespace fs = std::filesystem;
using testing::IndexedVault;

// Gives every test a vault of its own, with helpers that query its rows or run an indexer step
// over it and report failures to gtest themselves.
struct Identity : ::testing::Test {
  IndexedVault v;

  // The caller names the column types T; the argument types A are deduced. An SQL error fails the
  // test, and both an error and an empty result come back as nullopt.
  template <class... T, class... A>
  std::optional<std::tuple<T...>> row(std::string_view sql, const A&... args) {
    auto conn = v.pool->acquire();
    auto r = (*conn)->query_optional<T...>(sql, args...);
    EXPECT_TRUE(r) << r.error().to_string();
    if (!r || !*r) return std::nullopt;
    return std::move(**r);
  }
  // The empty string stands for no alive note at the path, whether the row is marked deleted or
  // does not exist.
  std::string alive_id(std::string_view path) {
    auto r = row<std::string>("SELECT id FROM notes WHERE path = ? AND deleted_at IS NULL", path);
    return r ? std::get<0>(*r) : std::string();
  }
  // Gives "-" both when the link's row is missing and when it has no target, so comparing with a
  // note's id fails in either case.
  std::string target(std::string_view source_path, std::string_view text) {
    auto r = row<std::optional<std::string>>(
        "SELECT l.target_id FROM links l JOIN notes n ON n.id = l.source_id WHERE n.path = ? AND "
        "n.deleted_at IS NULL AND l.target_text = ?",
        source_path, text);
    return r && std::get<0>(*r) ? *std::get<0>(*r) : std::string("-");
  }
  // Dereferences the row unchecked, so the query must return one, as COUNT(*) does even over an
  // empty table.
  std::int64_t count(std::string_view sql) { return std::get<0>(*row<std::int64_t>(sql)); }
  // A failed ASSERT leaves only this helper, not the test that called it; the test is marked as
  // failed but runs on.
  void scan() {
    auto r = full_scan(v.root, *v.pool);
    ASSERT_TRUE(r) << r.error().to_string();
  }
  void reindex(WatchBatch batch) {
    auto r = reindex_paths(v.root, *v.pool, {}, batch);
    ASSERT_TRUE(r) << r.error().to_string();
  }
};

// How the file's return reaches the index.
struct Driver {
  const char* name;
  std::function<void(Identity&, const std::string&)> index_return;
};

// gtest finds this by its name and prints the driver's name in failure messages instead of the
// object's bytes.
void PrintTo(const Driver& d, std::ostream* os) { *os << d.name; }

// The two batches differ only in the list that holds the path. The full scan ignores the path and
// has to discover the file itself, and the last driver also checks that the result reports a
// revived note.
const Driver kDrivers[] = {
    {"watcher batch", [](Identity& t, const std::string& p) { t.reindex({.created = {p}}); }},
    {"watcher batch, as a change", [](Identity& t, const std::string& p) { t.reindex({.changed = {p}}); }},
    {"full scan", [](Identity& t, const std::string&) { t.scan(); }},
    {"program's own write", [](Identity& t, const std::string& p) {
       auto r = index_vault_path(t.v.root, p, *t.v.pool, {});
       ASSERT_TRUE(r) << r.error().to_string();
       EXPECT_TRUE(r->revived);
     }},
};

// Joins the vault fixture with the driver parameter, so the test body runs once for each entry of
// kDrivers.
struct Return : Identity, ::testing::WithParamInterface<Driver> {};

TEST_P(Return, ANoteThatLeavesAndComesBackKeepsEverything) {
  {
    const Driver& d = GetParam();
    // Two links lead to b.md, one by its file name and one by the alias in its front matter; both
    // must point at it again after the return.
    v.write("a.md", "A links [[b]] and [[Bee]]\n");
    v.write("b.md", "---\naliases: [Bee]\n---\nB, first text\n");
    scan();
    const std::string b = alive_id("b.md");
    ASSERT_FALSE(b.empty());
    // A newly made row would have neither star and lock nor this history entry, so they show that
    // the old row itself came back.
    v.exec("UPDATE notes SET starred = 1, locked = 1 WHERE path = 'b.md'");
    ASSERT_TRUE(record_snapshot(*v.pool, b, "B, an older text\n", 1000));

    // Gone (a checkout of a commit without it)...
    fs::remove(v.root / "b.md");
    // The note must drop out of the alive rows here, or the return below would prove nothing.
    reindex({.gone = {"b.md"}});
    EXPECT_EQ(alive_id("b.md"), "");
    // ...and back, with other text.
    v.write("b.md", "---\naliases: [Bee]\n---\nB, text of the other commit\n");
    d.index_return(*this, "b.md");

    EXPECT_EQ(alive_id("b.md"), b) << "the same note, not a new one";
    // The query does not filter on deleted_at, so a leftover deleted row would be counted too: one
    // row for a.md and one for b.md.
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 2) << "no second row for the note";
    auto flags = row<std::int64_t, std::int64_t, std::string>(
        "SELECT starred, locked, excerpt FROM notes WHERE id = ?", b);
    ASSERT_TRUE(flags);
    EXPECT_EQ(std::get<0>(*flags), 1);
    EXPECT_EQ(std::get<1>(*flags), 1);
    EXPECT_NE(std::get<2>(*flags).find("other commit"), std::string::npos) << "its text re-indexed";
    EXPECT_EQ(history_list(*v.pool, b)->size(), 1u);
    EXPECT_EQ(target("a.md", "b"), b);
    EXPECT_EQ(target("a.md", "Bee"), b);
    // One alive chunk means that the chunks of the first text are not left alive beside those of
    // the new one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE deleted_at IS NULL AND note_id = (SELECT id FROM notes "
                    "WHERE path = 'b.md')"),
              1);
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, Return, ::testing::ValuesIn(kDrivers), [](const auto& info) {
  std::string name;
  // Test names may hold only letters, digits and underscores, so "watcher batch, as a change"
  // becomes watcher_batch__as_a_change. The cast is needed because isalnum is undefined for
  // negative values.
  for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
});

TEST_F(Identity, OfSeveralVanishedRowsAtAPathTheOneDeletedLastComesBack) {
  v.write("b.md", "B\n");
  scan();
  const std::string first = alive_id("b.md");
  // Marking the row by hand instead of through the indexer gives it a known deletion time.
  v.exec("UPDATE notes SET deleted_at = 100 WHERE id = '" + first + "'");
  v.write("b.md", "B again\n");
  // A second vanished row at the same path, deleted at 200 and so later than the first at 100; its
  // id must be the one that returns.
  v.exec("INSERT INTO notes (id, path, title, content_hash, deleted_at) VALUES ('LATER', 'b.md', 'b', 'x', 200)");
  reindex({.created = {"b.md"}});
  EXPECT_EQ(alive_id("b.md"), "LATER");
}

TEST_F(Identity, ANoteInTheTrashIsNotTakenOverButItsLinksFollowTheNewNote) {
  v.write("a.md", "A links [[b]]\n");
  v.write("b.md", "B\n");
  scan();
  const std::string b = alive_id("b.md");
  // The user's delete: the file lies in the trash under the note's id.
  fs::create_directories(v.root / ".trash");
  // This step separates the case from a file that merely vanished: without a file in the trash,
  // the new b.md would take over the old row, as in the test above.
  fs::rename(v.root / "b.md", v.root / ".trash" / (b + ".md"));
  reindex({.gone = {"b.md"}});
  EXPECT_EQ(target("a.md", "b"), b) << "kept for a restore while nothing else holds the name";

  v.write("b.md", "A new B\n");
  reindex({.created = {"b.md"}});
  const std::string fresh = alive_id("b.md");
  EXPECT_NE(fresh, b);
  EXPECT_EQ(target("a.md", "b"), fresh) << "a link never stays on a trashed note while a live one holds its name";
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE deleted_at IS NOT NULL"), 1) << "the trashed note stays";
}

TEST_F(Identity, ANoteArrivingAtALockedPathIsLockedFromItsFirstRow) {
  // Both states are recorded before the files exist, so the scan has to apply them while it makes
  // the rows: true leads to locked 1, false to 0.
  ASSERT_TRUE(record_change(v.root, "recorded.md", true, false, 5));
  ASSERT_TRUE(record_change(v.root, "unlocked.md", false, false, 6));
  v.write("recorded.md", "locked by the shared state\n");
  v.write("unlocked.md", "unlocked by the shared state\n");
  scan();  // an empty index: the fresh build
  v.write("old.md", "old\n");
  v.write("later.md", "later\n");
  reindex({.created = {"old.md"}});
  // Unlike the other paths, this one gets its lock by a direct update of its row, not through
  // record_change.
  v.exec("UPDATE notes SET locked = 1 WHERE path = 'old.md'");
  // The user's delete of a locked note, then a new note at its path.
  const std::string old = alive_id("old.md");
  fs::create_directories(v.root / ".trash");
  fs::rename(v.root / "old.md", v.root / ".trash" / (old + ".md"));
  reindex({.gone = {"old.md"}});
  v.write("old.md", "a new note where the locked one was\n");
  // later.md has been on disk since before the previous batch, but that batch named only old.md;
  // its first row is made by the call below.
  ASSERT_TRUE(record_change(v.root, "later.md", true, false, 7));
  reindex({.created = {"old.md", "later.md"}});

  const struct {
    const char* path;
    std::int64_t locked;
  } cases[] = {{"recorded.md", 1}, {"unlocked.md", 0}, {"old.md", 1}, {"later.md", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = row<std::int64_t>("SELECT locked FROM notes WHERE path = ? AND deleted_at IS NULL", c.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<0>(*r), c.locked);
  }
  // The lock passes to the new note, the identity does not.
  EXPECT_NE(alive_id("old.md"), old);
}

TEST_F(Identity, TheNotesOfAFolderThatLeftAreDeleted) {
  v.write("out/a.md", "A\n");
  v.write("out/deep/b.md", "B\n");
  // The name begins with the same letters as the folder "out", so matching without the slash would
  // delete this note as well.
  v.write("outside.md", "not in the folder\n");
  v.write("kept/c.md", "C\n");
  scan();
  fs::rename(v.root / "out", v.root.parent_path() / "elsewhere");
  // "kept" is reported as gone although it never moved, so the indexer has to look at the disk
  // before it deletes.
  auto r = reindex_paths(v.root, *v.pool, {}, {.gone_folders = {"out", "kept"}});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->deleted, (std::vector<std::string>{"out/a.md", "out/deep/b.md"}));
  EXPECT_EQ(alive_id("out/a.md"), "");
  EXPECT_NE(alive_id("outside.md"), "");
  EXPECT_NE(alive_id("kept/c.md"), "") << "a note whose file is still there stays";
}

}  // namespace
}  // namespace velloran::core
