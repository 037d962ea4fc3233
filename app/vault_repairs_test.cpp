/*
 * Runs the three index repairs against a real index in a test vault and checks both their answers
 * and the rows they leave. Table-driven tests share one vault within a test and empty the tables
 * they use before each case. Others check what a result alone cannot show: that a reset waits for
 * the index lock, and that a merge with nothing to do commits no write.
 */
#include "app/vault_repairs.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/index_lock.h"
#include "core/indexer_test_support.h"

namespace velloran::app {
namespace {

using namespace std::chrono_literals;

class RepairsTest : public ::testing::Test {
 protected:
  // Runs on a connection of its own from the pool. The SQL must give a row that converts to T,
  // since the value is taken without a check.
  template <class T>
  T one(const std::string& sql) {
    auto conn = v.pool->acquire();
    return (*conn)->query_one<T>(sql).value();
  }

  core::testing::IndexedVault v;
};

TEST_F(RepairsTest, ChunkerVersion) {
  // No stored value means no version row at all; reset is the expected answer.
  struct Case {
    std::optional<std::string> stored;
    bool reset;
  };
  // Only "2" counts as current, so a new chunker version means changing these cases and the "2"
  // expected below. The last two have the same number in another spelling and must still reset.
  const Case cases[] = {{std::nullopt, true}, {"1", true}, {"2", false}, {" 2", true}, {"02", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    // One live chunk and one embedding are enough: each count below is 0 after a reset and 1 when
    // nothing was touched.
    v.exec(
        "DELETE FROM app_meta; DELETE FROM chunk_embeddings; DELETE FROM chunks; DELETE FROM notes;"
        "INSERT INTO notes (id, path, content_hash) VALUES ('n1', 'a.md', 'h');"
        "INSERT INTO chunks (id, note_id, chunk_idx, chunk_type, content_hash, start_line, end_line, start_byte,"
        " end_byte) VALUES ('c1', 'n1', 0, 'text', 'ch', 1, 1, 0, 1);"
        "INSERT INTO chunk_embeddings (content_hash, text, model_version, status, updated_at)"
        " VALUES ('ch', 't', 'm', 'active', 1);");
    if (c.stored) v.exec("INSERT INTO app_meta (key, value, updated_at) VALUES ('chunker_version', '" + *c.stored + "', 1)");

    auto r = ensure_chunker_version(*v.pool, v.root);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.reset);
    // After a reset the current version is stored; otherwise the row must be as it was.
    EXPECT_EQ(one<std::string>("SELECT value FROM app_meta WHERE key = 'chunker_version'"), c.reset ? "2" : *c.stored);
    EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM chunks WHERE deleted_at IS NULL"), c.reset ? 0 : 1);
    EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM chunk_embeddings"), c.reset ? 0 : 1);
  }
}

// Another writer (an MCP server process) holds "index.lock": the reset waits for it instead of
// throwing away rows under its feet.
TEST_F(RepairsTest, ChunkerResetWaitsForTheIndexLock) {
  auto held = core::acquire_index_lock(v.root);
  ASSERT_TRUE(held);
  // The launch policy forces a thread of its own. A deferred call would not start before get(),
  // and the wait below would not report a timeout.
  auto reset = std::async(std::launch::async, [&] { return ensure_chunker_version(*v.pool, v.root); });
  EXPECT_EQ(reset.wait_for(200ms), std::future_status::timeout);
  // No version row yet shows that the blocked call has written nothing. This is an EXPECT because
  // leaving the test here would destroy the future, which waits for its thread, while the lock is
  // still held.
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM app_meta WHERE key = 'chunker_version'"), 0);
  // Putting an error in place of the result destroys the lock it held, which lets the other thread
  // go on.
  held = base::fail(core::VaultError::io("released"));
  auto r = reset.get();
  ASSERT_TRUE(r);
  // The version was never stored, so the call has to report a reset.
  EXPECT_TRUE(*r);
}

// A note to insert. An empty updated_at is stored as NULL, and deleted may be left out for a live
// note.
struct NoteRow {
  std::string id;
  std::string path;
  std::optional<std::int64_t> updated_at;
  bool deleted = false;
};

class MergeTest : public RepairsTest {
 protected:
  // Gives every note, deleted ones too, one tag and one outgoing link, so the rows left in both
  // tables can be counted. A failed ASSERT ends only this helper, not the test that called it.
  void insert(const std::vector<NoteRow>& rows) {
    for (const auto& r : rows) {
      auto conn = v.pool->acquire();
      ASSERT_TRUE((*conn)->execute("INSERT INTO notes (id, path, content_hash, updated_at, deleted_at) VALUES (?, ?, 'h', ?, ?)",
                                   r.id, r.path, r.updated_at,
                                   r.deleted ? std::optional<std::int64_t>(7) : std::nullopt));
      ASSERT_TRUE((*conn)->execute("INSERT INTO tags (note_id, tag) VALUES (?, 't')", r.id));
      ASSERT_TRUE((*conn)->execute("INSERT INTO links (source_id, target_text, link_type) VALUES (?, 'x', 'wikilink')", r.id));
    }
  }
  // (path, live) of every row by id.
  std::map<std::string, std::pair<std::string, bool>> rows() {
    std::map<std::string, std::pair<std::string, bool>> out;
    auto conn = v.pool->acquire();
    const auto all =
        (*conn)->query<std::string, std::string, std::optional<std::int64_t>>("SELECT id, path, deleted_at FROM notes").value();
    // Live means that deleted_at is NULL; the time itself is not compared.
    for (const auto& [id, path, deleted] : all) out[id] = {path, !deleted};
    return out;
  }
};

// The accented letter as one code point, U+00E9.
const std::string kNfc = "caf\xC3\xA9.md";
// The same name as a plain e followed by the combining accent U+0301: other bytes, but the same
// NFC form.
const std::string kNfd = "cafe\xCC\x81.md";
// Three spellings of one name: the letter, the letter with a combining ring, the Angstrom sign.
const std::string kRingNfc = "\xC3\x85.md";
const std::string kRingNfd = "A\xCC\x8A.md";
// U+212B has the letter U+00C5 as its NFC form, so this name falls into the same group as the two
// above.
const std::string kAngstromSign = "\xE2\x84\xAB.md";

TEST_F(MergeTest, Cases) {
  using Rows = std::map<std::string, std::pair<std::string, bool>>;
  struct Case {
    const char* name;
    std::vector<NoteRow> before;
    std::uint64_t merged;
    Rows after;
  };
  // In the case of three spellings the times are 1, 3 and 2, so n2 stays, two notes are merged and
  // all three rows end with the NFC path. With a deleted twin the group has one live member, so
  // nothing is merged, yet the deleted row's path is still rewritten.
  const Case cases[] = {
      {"newer wins and takes the NFC path",
       {{"n1", kNfc, 1000}, {"n2", kNfd, 2000}},
       1,
       {{"n1", {kNfc, false}}, {"n2", {kNfc, true}}}},
      {"equal times: the first row of the query wins", {{"n1", kNfd, 5}, {"n2", kNfc, 5}}, 1, {{"n1", {kNfc, true}}, {"n2", {kNfc, false}}}},
      {"no time counts as 0", {{"n1", kNfc, std::nullopt}, {"n2", kNfd, 5}}, 1, {{"n1", {kNfc, false}}, {"n2", {kNfc, true}}}},
      {"a deleted row only gets its path rewritten", {{"n1", kNfd, 5, true}}, 0, {{"n1", {kNfc, false}}}},
      {"a deleted twin does not count", {{"n1", kNfd, 5, true}, {"n2", kNfc, 1}}, 0, {{"n1", {kNfc, false}}, {"n2", {kNfc, true}}}},
      {"three spellings", {{"n1", kAngstromSign, 1}, {"n2", kRingNfd, 3}, {"n3", kRingNfc, 2}}, 2,
       {{"n1", {kRingNfc, false}}, {"n2", {kRingNfc, true}}, {"n3", {kRingNfc, false}}}},
      {"clean", {{"n1", "a.md", 1}, {"n2", "b.md", 1}}, 0, {{"n1", {"a.md", true}}, {"n2", {"b.md", true}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse the ids n1 to n3, so the rows of the last case must go first.
    v.exec("DELETE FROM tags; DELETE FROM links; DELETE FROM notes;");
    insert(c.before);
    auto merged = merge_nfc_duplicates(*v.pool, v.root);
    ASSERT_TRUE(merged) << merged.error().to_string();
    EXPECT_EQ(*merged, c.merged);
    // Compares the whole table, so a duplicate must still be there as a deleted row and not be
    // gone.
    EXPECT_EQ(rows(), c.after);
    // The soft-deleted duplicates lose their links and tags; the others keep them.
    EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM tags"), static_cast<std::int64_t>(c.before.size() - c.merged));
    // Three notes with two merged leave one link; a note that was deleted before the merge keeps
    // its own.
    EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM links"), static_cast<std::int64_t>(c.before.size() - c.merged));
  }
}

TEST_F(MergeTest, CleanIndexIsNotWritten) {
  // Both paths are distinct and already in NFC form, so neither the merging nor the rewriting has
  // work.
  insert({{"n1", "a.md", 1}, {"n2", "dir/b.md", 2}});
  // data_version changes on this connection when any other connection commits a write.
  auto conn = v.pool->acquire();
  const auto before = (*conn)->query_one<std::int64_t>("PRAGMA data_version").value();
  // The connection above stays checked out, which makes the merge use another one. That matters
  // because data_version does not change for a connection's own commits.
  ASSERT_TRUE(merge_nfc_duplicates(*v.pool, v.root));
  EXPECT_EQ((*conn)->query_one<std::int64_t>("PRAGMA data_version").value(), before);
}

// A note whose file vanished and came back before notes kept their identity: the old row lies in
// the trash with nothing to restore from, while a new row holds its path.
TEST_F(RepairsTest, TrashEntriesOfNotesThatCameBackAreFoldedIntoThem) {
  // OLD has a live twin and no file in the trash, so it is the one to fold. TRASHED has a twin but
  // also a file, GONE has no twin, and A supplies a link that must follow OLD to NEW.
  v.exec(
      "INSERT INTO notes (id, path, title, content_hash, starred, locked, deleted_at) VALUES "
      "('OLD', 'b.md', 'b', 'h', 1, 1, 5), ('NEW', 'b.md', 'b', 'h', 0, 0, NULL), "
      "('TRASHED', 'c.md', 'c', 'h', 0, 0, 6), ('ALIVE_C', 'c.md', 'c', 'h', 0, 0, NULL), "
      "('GONE', 'd.md', 'd', 'h', 0, 0, 7), ('A', 'a.md', 'a', 'h', 0, 0, NULL);"
      "INSERT INTO links (source_id, target_id, target_text, link_type) VALUES ('A', 'OLD', 'b', 'wikilink');"
      "INSERT INTO note_history (note_id, saved_at, content) VALUES ('OLD', 1, 'old text');");
  // The user's delete of c.md: its file is in the trash.
  std::filesystem::create_directories(v.root / ".trash");
  // Named after the id, as the repair looks it up, although the note's path is c.md.
  v.write(".trash/TRASHED.md", "c\n");

  auto folded = fold_vanished_into_alive(*v.pool, v.root);
  ASSERT_TRUE(folded) << folded.error().to_string();
  EXPECT_EQ(*folded, 1u);
  EXPECT_EQ(one<std::string>("SELECT group_concat(id, ',') FROM (SELECT id FROM notes ORDER BY id)"),
            "A,ALIVE_C,GONE,NEW,TRASHED")
      << "only the entry whose note came back goes; a restorable one and one with no alive twin stay";
  EXPECT_EQ(one<std::string>("SELECT target_id FROM links WHERE source_id = 'A'"), "NEW");
  EXPECT_EQ(one<std::string>("SELECT note_id FROM note_history"), "NEW");
  // NEW had neither flag, so a sum of 2 means that both the star and the lock came over.
  EXPECT_EQ(one<std::int64_t>("SELECT starred + locked FROM notes WHERE id = 'NEW'"), 2);
}

}  // namespace
}  // namespace velloran::app
