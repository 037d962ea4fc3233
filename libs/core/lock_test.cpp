/*
 * Runs both lock rules against a migrated database with small hand-made rows. The listing test
 * puts near misses beside real matches and compares the whole set, so a missing id and an extra
 * one both fail. The path test replaces the locked folders for each case, then closes the pool to
 * show which calls need a connection.
 */
#include "core/lock.h"

#include <gtest/gtest.h>

#include "core/db.h"
#include "core/db/test_support.h"

namespace velloran::core {
namespace {

using testing::TempDir;

class LockTest : public testing::MigratedDbTest {
 protected:

  // A trashed note gets a deleted_at of 1, others get NULL. A failed ASSERT here leaves only this
  // helper, and the test itself runs on.
  void note(const std::string& id, const std::string& path, int locked = 0, bool trashed = false) {
    auto r = (*pool_->acquire())
                 ->execute("INSERT INTO notes (id, path, content_hash, locked, deleted_at) VALUES (?, ?, 'h', ?, ?)",
                           id, path, locked, trashed ? std::optional<int>(1) : std::nullopt);
    ASSERT_TRUE(r) << r.error().to_string();
  }
  void lock_folder(const std::string& path) {
    ASSERT_TRUE((*pool_->acquire())->execute("INSERT INTO folder_locks VALUES (?, 1)", path));
  }

};

TEST_F(LockTest, LockedNoteIds) {
  EXPECT_TRUE(locked_note_ids(*pool_).value().empty());

  lock_folder("Projects");
  // This name holds both LIKE wildcards. With % left unescaped x5 would match, and with _ left
  // unescaped x6 would.
  lock_folder("100%_done");
  lock_folder("Ärger");
  note("p1", "Projects/a.md");
  note("p2", "Projects/2024/b.md", 1);  // locked itself and below a locked folder: once
  note("p3", "projects/c.md");          // LIKE folds ASCII letters
  note("p4", "PROJECTS/d.md");
  // x1 and x2 begin with the locked folder's name but have no slash right after it, so they stay
  // out.
  note("x1", "Projects.md");
  note("x2", "ProjectsOld/c.md");
  note("x3", "Projects/trashed.md", 0, true);
  note("z1", "z.md", 1);
  note("x4", "y.md", 1, true);  // locked but trashed
  note("w1", "100%_done/a.md");
  note("x5", "100x_done/a.md");
  note("x6", "100%Xdone/a.md");
  note("u1", "Ärger/a.md");
  note("x7", "ärger/a.md");  // only ASCII letters fold
  auto ids = locked_note_ids(*pool_);
  ASSERT_TRUE(ids) << ids.error().to_string();
  EXPECT_EQ(*ids, (std::unordered_set<std::string>{"p1", "p2", "p3", "p4", "z1", "w1", "u1"}));
}

TEST_F(LockTest, IsUnderLockedFolder) {
  struct Case {
    std::vector<std::string> locked;
    std::string path;
    bool expected;
  } cases[] = {
      {{"a"}, "a/b/c.md", true},
      {{"a/b"}, "a/b/c.md", true},
      {{"a/b/c.md"}, "a/b/c.md", false},  // the path itself is not compared
      {{"a"}, "/a/b.md", true},           // a leading "/" adds no prefix of its own
      {{"a/"}, "a//b.md", true},          // empty segments still build prefixes
      {{"Projects"}, "projects/a.md", false},
      {{"Projects"}, "Projects", false},
      {{"x"}, "a/b/c.md", false},
  };
  for (const auto& c : cases) {
    // The cases share one database, so a folder left from the case before could turn an expected
    // false into true.
    ASSERT_TRUE((*pool_->acquire())->execute("DELETE FROM folder_locks"));
    for (const auto& f : c.locked) lock_folder(f);
    auto r = is_under_locked_folder(*pool_, c.path);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.expected) << c.path;
  }

  // A path without an ancestor needs no statement: a closed pool still answers.
  pool_->close();
  for (const char* path : {"a.md", ""}) {
    auto r = is_under_locked_folder(*pool_, path);
    ASSERT_TRUE(r) << path;
    EXPECT_FALSE(*r) << path;
  }
  // "a/b.md" has the ancestor "a" to look up, so this call does reach the closed pool and passes
  // on its error.
  EXPECT_EQ(is_under_locked_folder(*pool_, "a/b.md").error().kind, VaultError::Kind::Sql);
  EXPECT_EQ(locked_note_ids(*pool_).error().to_string(),
            "sqlite error: attempted to acquire a connection on a closed pool");
}

}  // namespace
}  // namespace velloran::core
