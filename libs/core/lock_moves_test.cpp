// A lock follows its note through a move made outside the program, whichever indexer driver sees
// the move: the note keeps its own lock, a note taken out of a locked folder gets one of its own,
// and the note's entry in "state.json" moves with it, so that no later sync pass unlocks the
// note through an old entry at its new path or locks a newcomer at its old one.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <tuple>

#include "core/index_lock.h"
#include "core/indexer.h"
#include "core/indexer_test_support.h"
#include "core/state_sync.h"

namespace velloran::core {
namespace {

namespace fs = std::filesystem;
using testing::IndexedVault;

struct Mover {
  const char* name;
  // Brings the index in line after the file at `from` was moved to `to`.
  std::function<void(IndexedVault&, const std::string&, const std::string&)> index_move;
};

void PrintTo(const Mover& m, std::ostream* os) { *os << m.name; }

void batch(IndexedVault& v, const WatchBatch& b) {
  auto r = reindex_paths(v.root, *v.pool, {}, b);
  ASSERT_TRUE(r) << r.error().to_string();
}

const Mover kMovers[] = {
    {"watcher rename", [](IndexedVault& v, const std::string& from,
                          const std::string& to) { batch(v, {.renames = {{from, to}}}); }},
    {"watcher removal and arrival",
     [](IndexedVault& v, const std::string& from, const std::string& to) {
       batch(v, {.created = {to}, .gone = {from}});
     }},
    {"full scan",
     [](IndexedVault& v, const std::string&, const std::string&) {
       auto r = full_scan(v.root, *v.pool);
       ASSERT_TRUE(r) << r.error().to_string();
     }},
    {"arrival found by a reader",
     [](IndexedVault& v, const std::string&, const std::string& to) {
       auto held = acquire_index_lock(v.root);
       ASSERT_TRUE(held);
       auto r = index_arrived_file(v.root, *v.pool, to, *held);
       ASSERT_TRUE(r) << r.error().to_string();
     }},
};

struct LockMoves : ::testing::TestWithParam<Mover> {
  IndexedVault v;

  std::optional<std::pair<std::string, std::int64_t>> alive(std::string_view path) {
    auto conn = v.pool->acquire();
    auto r = (*conn)->query_optional<std::string, std::int64_t>(
        "SELECT id, locked FROM notes WHERE path = ? AND deleted_at IS NULL", path);
    EXPECT_TRUE(r);
    if (!r || !*r) return std::nullopt;
    return std::pair{std::get<0>(**r), std::get<1>(**r)};
  }
  void move(const std::string& from, const std::string& to) {
    fs::create_directories((v.root / to).parent_path());
    fs::rename(v.root / from, v.root / to);
    GetParam().index_move(v, from, to);
  }
};

TEST_P(LockMoves, ALockedNoteStaysLockedAtItsNewPath) {
  v.write("secret.md", "secret text\n");
  v.write("other.md", "other text\n");
  ASSERT_TRUE(full_scan(v.root, *v.pool));
  v.exec("UPDATE notes SET locked = 1 WHERE path = 'secret.md'");
  const std::string id = alive("secret.md")->first;
  ASSERT_TRUE(record_change(v.root, "secret.md", true, false, 5));
  // An old unlock of another note that once lived at the new path.
  ASSERT_TRUE(record_change(v.root, "moved.md", false, false, 7));

  move("secret.md", "moved.md");
  EXPECT_EQ(alive("moved.md"), std::pair(id, std::int64_t{1}));
  const SharedState state = load_shared_state(v.root);
  EXPECT_FALSE(state.notes.contains("secret.md"));
  ASSERT_TRUE(state.notes.contains("moved.md"));
  EXPECT_TRUE(state.notes.at("moved.md").locked);
  EXPECT_GT(state.notes.at("moved.md").ts, 7);

  // The file and the index agree: a sync pass unlocks nothing, and a new note at the old path
  // is not locked.
  ASSERT_TRUE(sync_once(v.root, *v.pool));
  EXPECT_EQ(alive("moved.md")->second, 1);
  v.write("secret.md", "a new note\n");
  batch(v, {.created = {"secret.md"}});
  EXPECT_EQ(alive("secret.md")->second, 0);
}

TEST_P(LockMoves, ANoteTakenOutOfALockedFolderGetsALockOfItsOwn) {
  v.write("Private/inner.md", "inner text\n");
  v.write("Private/stays.md", "stays text\n");
  ASSERT_TRUE(full_scan(v.root, *v.pool));
  v.exec("INSERT INTO folder_locks (path, locked_at) VALUES ('Private', 5)");

  move("Private/inner.md", "inner.md");
  EXPECT_EQ(alive("inner.md")->second, 1);
  EXPECT_EQ(load_shared_state(v.root).notes.at("inner.md").locked, true);

  // Moved within the locked folder, a note needs no lock of its own.
  move("Private/stays.md", "Private/Sub/stays.md");
  EXPECT_EQ(alive("Private/Sub/stays.md")->second, 0);
}

INSTANTIATE_TEST_SUITE_P(Movers, LockMoves, ::testing::ValuesIn(kMovers), [](const auto& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
});

TEST(ArrivedFile, APathThatHoldsANoteOrNoFileIsLeftAlone) {
  IndexedVault v;
  v.write("a.md", "text\n");
  ASSERT_TRUE(full_scan(v.root, *v.pool));
  auto held = acquire_index_lock(v.root);
  ASSERT_TRUE(held);
  v.write("bad.md", "\xFF\xFE");
  const std::pair<const char*, ArrivalOutcome> cases[] = {
      {"a.md", ArrivalOutcome::Gone}, {"missing.md", ArrivalOutcome::Gone}, {"bad.md", ArrivalOutcome::NotText}};
  for (const auto& [path, outcome] : cases) {
    auto r = index_arrived_file(v.root, *v.pool, path, *held);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, outcome) << path;
  }
  // A new file of a text no vanished note had is a new note.
  v.write("b.md", "text\n");
  auto r = index_arrived_file(v.root, *v.pool, "b.md", *held);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, ArrivalOutcome::Indexed);
}

struct Rows : ::testing::Test {
  IndexedVault v;

  // (path, id, locked) of the alive notes in path order.
  std::vector<std::tuple<std::string, std::string, std::int64_t>> alive() {
    auto conn = v.pool->acquire();
    auto r = (*conn)->query<std::string, std::string, std::int64_t>(
        "SELECT path, id, locked FROM notes WHERE deleted_at IS NULL ORDER BY path");
    EXPECT_TRUE(r);
    return r.value_or(decltype(alive()){});
  }
  std::string id_at(const std::string& path) {
    for (const auto& [p, id, locked] : alive()) {
      if (p == path) return id;
    }
    return {};
  }
};

TEST_F(Rows, ABatchIsAppliedToTheFilesAsTheyAreNow) {
  v.write("a.md", "a text\n");
  ASSERT_TRUE(full_scan(v.root, *v.pool));
  const std::string a = id_at("a.md");
  // Events that another writer's later moves made stale: the file is back where it was.
  batch(v, {.gone = {"a.md"}});
  batch(v, {.renames = {{"a.md", "b.md"}}});
  EXPECT_EQ(alive(), (decltype(alive()){{"a.md", a, 0}}));
  // Both places hold the file (a copy): the rename's target is a note of its own.
  v.write("b.md", "a text\n");
  batch(v, {.renames = {{"a.md", "b.md"}}});
  EXPECT_EQ(id_at("a.md"), a);
  EXPECT_FALSE(id_at("b.md").empty());
  EXPECT_NE(id_at("b.md"), a);
}

TEST_F(Rows, ANewNoteWithTheTextOfALockedNoteIsLockedAsItArrives) {
  v.write("secret.md", "secret text\n");
  v.write("empty.md", "");
  ASSERT_TRUE(full_scan(v.root, *v.pool));
  v.exec("UPDATE notes SET locked = 1");
  v.write("copy.md", "secret text\n");
  v.write("new.md", "");
  v.write("other.md", "other text\n");
  batch(v, {.created = {"copy.md", "new.md", "other.md"}});
  std::map<std::string, std::int64_t> locked;
  for (const auto& [p, id, l] : alive()) locked[p] = l;
  EXPECT_EQ(locked, (std::map<std::string, std::int64_t>{
                        {"copy.md", 1}, {"empty.md", 1}, {"new.md", 0}, {"other.md", 0}, {"secret.md", 1}}));
}

TEST_F(Rows, AFileArrivingAfterItsNoteWasDeletedAsVanishedTakesItsRowBack) {
  v.write("secret.md", "secret text\n");
  ASSERT_TRUE(full_scan(v.root, *v.pool));
  v.exec("UPDATE notes SET locked = 1, starred = 1");
  const std::string id = id_at("secret.md");
  // One pass saw the file leave, before the next saw it arrive elsewhere.
  fs::rename(v.root / "secret.md", v.root / "elsewhere.md");
  batch(v, {.gone = {"secret.md"}});
  ASSERT_TRUE(alive().empty());
  auto held = acquire_index_lock(v.root);
  ASSERT_TRUE(held);
  ASSERT_EQ(index_arrived_file(v.root, *v.pool, "elsewhere.md", *held), ArrivalOutcome::Indexed);
  EXPECT_EQ(alive(), (decltype(alive()){{"elsewhere.md", id, 1}}));
  EXPECT_TRUE(load_shared_state(v.root).notes.at("elsewhere.md").locked);
}

}  // namespace
}  // namespace velloran::core
