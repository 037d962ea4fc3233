/*
 * Tests the summary queries against a real index database. The fixture opens one in a temporary
 * directory and runs the migrations; the tests then fill the tables with direct SQL and compare
 * what the functions return. Because they write to notes, tags and links themselves, they depend
 * on the migrated schema, and for tags and links on its column order too. Two tests look at scale:
 * one inspects the query plans of logged statements, the other goes beyond SQLite's parameter
 * limit. The title and sort name tests need no database.
 */
#include "core/notes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db.h"
#include "core/db/test_support.h"
#include "core/keyword.h"

namespace velloran::core {
namespace {

using testing::TempDir;

// Filled by position, so the order of the fields matters: {"t", "t.md", "T", 3, 0, 0, 99} is a
// note updated at 3 and trashed at 99. When left out, updated_at is stored as NULL, but created_at
// and word_count as 0.
struct NoteRow {
  std::string id;
  std::string path;
  std::optional<std::string> title;
  std::optional<std::int64_t> updated_at;
  std::optional<std::int64_t> created_at = 0;
  std::optional<std::int64_t> word_count = 0;
  std::optional<std::int64_t> deleted_at = std::nullopt;
};

class NotesTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can use pool_ without
  // checking it.
  void SetUp() override {
    auto p = open_db(dir_.path());
    ASSERT_TRUE(p) << p.error().to_string();
    pool_.emplace(std::move(*p));
    auto m = run_migrations(*pool_);
    ASSERT_TRUE(m) << m.error().to_string();
  }

  // Writes all rows in one transaction. A failed ASSERT leaves this helper, not the calling test,
  // which carries on with the failure recorded.
  void insert(const std::vector<NoteRow>& notes) {
    auto conn = pool_->acquire();
    ASSERT_TRUE(conn);
    auto tx = (*conn)->transaction();
    for (const auto& n : notes) {
      auto r = (*conn)->execute(
          "INSERT INTO notes (id, path, title, content_hash, updated_at, created_at, word_count, deleted_at) "
          "VALUES (?, ?, ?, 'h', ?, ?, ?, ?)",
          n.id, n.path, n.title, n.updated_at, n.created_at, n.word_count, n.deleted_at);
      ASSERT_TRUE(r) << r.error().to_string();
    }
    ASSERT_TRUE(tx->commit());
  }

  void sql(const std::string& script) {
    auto r = (*pool_->acquire())->execute_batch(script);
    ASSERT_TRUE(r) << r.error().to_string();
  }

  static std::vector<std::string> paths(const std::vector<NoteSummary>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.path);
    return out;
  }

  // Members are destroyed in reverse order, so the pool goes before the directory object that
  // holds its database. Keep dir_ first.
  TempDir dir_;
  std::optional<db::Pool> pool_;
};

TEST_F(NotesTest, SortOrders) {
  // Notes 1 and 2 tie on the update time and, apart from case, on the title; notes 2 and 4 tie on
  // the word count. The trashed note has the highest times and word count, so it would lead three
  // of the four lists if it were not filtered out.
  insert({
      {"1", "b.md", "apple", 200, 10, 5},
      {"2", "a.md", "Apple", 200, 30, 7},
      {"3", "c.md", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"4", "d.md", "banana", 300, 20, 7},
      {"5", "e.md", "cherry", 100, 40, 1},
      {"6", "f.md", "zz", 999, 999, 999, 1},  // trashed
  });
  struct Case {
    NoteSort sort;
    std::vector<std::string> paths;
  } cases[] = {
      // Equal times fall back to the path; NULL sorts last when descending.
      {NoteSort::UpdatedDesc, {"d.md", "a.md", "b.md", "e.md", "c.md"}},
      {NoteSort::CreatedDesc, {"e.md", "a.md", "d.md", "b.md", "c.md"}},
      // Titles that differ only in ASCII case sort together, by path; NULL first.
      {NoteSort::TitleAsc, {"c.md", "a.md", "b.md", "d.md", "e.md"}},
      {NoteSort::WordCountDesc, {"a.md", "d.md", "b.md", "e.md", "c.md"}},
  };
  for (const auto& c : cases) {
    auto list = list_note_summaries(*pool_, c.sort, 0, 0);
    ASSERT_TRUE(list) << list.error().to_string();
    EXPECT_EQ(paths(*list), c.paths) << note_sort_name(c.sort);
  }
}

TEST_F(NotesTest, LimitAndOffset) {
  std::vector<NoteRow> notes;
  // The update times fall from 100 to 91, so newest first runs from n0.md to n9.md and an offset
  // of 7 starts at n7.md.
  for (int i = 0; i < 10; ++i) notes.push_back({std::to_string(i), fmt::format("n{}.md", i), "t", 100 - i});
  insert(notes);
  // Limits of 0 and -3 both return all that follows the offset. An offset of 10 lies past the last
  // note and gives an empty list, not an error.
  struct Case {
    std::int64_t limit, offset;
    std::vector<std::string> paths;
  } cases[] = {
      {5, 5, {"n5.md", "n6.md", "n7.md", "n8.md", "n9.md"}},
      {0, 7, {"n7.md", "n8.md", "n9.md"}},
      {-3, 8, {"n8.md", "n9.md"}},
      {2, -4, {"n0.md", "n1.md"}},  // a negative offset counts as 0
      {1, 10, {}},
  };
  for (const auto& c : cases) {
    auto list = list_note_summaries(*pool_, NoteSort::UpdatedDesc, c.limit, c.offset);
    ASSERT_TRUE(list) << list.error().to_string();
    EXPECT_EQ(paths(*list), c.paths) << c.limit << " " << c.offset;
  }
}

TEST_F(NotesTest, SummaryFields) {
  // The times 5, 4 and 3 fix the order a, b, c on which the comparisons by index below rely.
  insert({{"a", "A.md", "A", 5}, {"b", "dir/B.md", std::nullopt, 4}, {"c", "C.md", "C", 3}});
  // The tags go in unsorted. "Alpha" is expected before "alpha", as upper-case letters have the
  // lower byte values.
  sql("UPDATE notes SET excerpt = 'first words', cover_url = 'asset://c.png', starred = 1, word_count = 12 "
      "WHERE id = 'a';"
      "INSERT INTO tags VALUES ('a', 'zeta'), ('a', 'Alpha'), ('a', 'alpha'), ('c', 'x');"
      // b is linked by a twice (two texts) and embedded by c; a links itself; an unresolved link
      // counts for nobody.
      "INSERT INTO links VALUES ('a', 'b', 'B', 'wikilink'), ('a', 'b', 'dir/B', 'wikilink'),"
      " ('c', 'b', 'B', 'embed'), ('a', 'a', 'A', 'wikilink'), ('c', NULL, 'Nowhere', 'wikilink');");
  auto list = list_note_summaries(*pool_, NoteSort::UpdatedDesc, 0, 0);
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->size(), 3u);
  // After the tags come updated_at, created_at, word_count and backlink_count: 5, 0, 12 and 1. The
  // one backlink is the note's link to itself.
  const NoteSummary a{"a", "A.md", "A", "first words", {"Alpha", "alpha", "zeta"}, 5, 0, 12, 1, "asset://c.png", true};
  // A NULL title or excerpt comes out as empty text. The three backlinks are the two texts in a
  // and the embed in c.
  const NoteSummary b{"b", "dir/B.md", "", "", {}, 4, 0, 0, 3, std::nullopt, false};
  const NoteSummary c{"c", "C.md", "C", "", {"x"}, 3, 0, 0, 0, std::nullopt, false};
  EXPECT_EQ((*list)[0], a);
  EXPECT_EQ((*list)[1], b);
  EXPECT_EQ((*list)[2], c);
}

TEST_F(NotesTest, SummariesByIds) {
  insert({{"a", "a.md", "A", 1}, {"b", "b.md", "B", 2}, {"t", "t.md", "T", 3, 0, 0, 99}});
  // One id is trashed, one was not inserted and b is asked for twice, so two summaries are left.
  auto got = note_summaries_by_ids(*pool_, std::vector<std::string>{"b", "t", "missing", "b", "a"});
  ASSERT_TRUE(got) << got.error().to_string();
  auto p = paths(*got);
  // Sorted because the function promises no order.
  std::sort(p.begin(), p.end());
  EXPECT_EQ(p, (std::vector<std::string>{"a.md", "b.md"}));

  // No ids: no statement at all, so even a closed pool answers.
  pool_->close();
  auto none = note_summaries_by_ids(*pool_, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Unlike the empty request, this one needs a connection, and the closed pool's failure has to
  // arrive as an error of kind Sql.
  auto failed = note_path_by_id(*pool_, "a");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, VaultError::Kind::Sql);
}

// Lists of ids are looked up through the primary key, never by walking every alive note: with
// more than a few ids the planner otherwise prefers the partial index of alive notes.
TEST_F(NotesTest, LookupsByIdsUseThePrimaryKey) {
  std::vector<NoteRow> rows;
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) {
    ids.push_back(fmt::format("n{:02}", i));
    // All 40 paths contain "word", so the substring search below has to find as many notes as the
    // lookup by ids.
    rows.push_back({ids.back(), fmt::format("word {}.md", i), "T", i});
  }
  insert(rows);
  // Created after the inserts, so that they are not among the statements examined.
  testing::StatementLog log(*pool_);
  auto summaries = note_summaries_by_ids(*pool_, ids);
  ASSERT_TRUE(summaries) << summaries.error().to_string();
  EXPECT_EQ(summaries->size(), ids.size());
  auto conn = pool_->acquire();
  ASSERT_TRUE(conn);
  auto hits = like_fallback(**conn, "word", 100);
  ASSERT_TRUE(hits) << hits.error().to_string();
  EXPECT_EQ(hits->size(), ids.size());

  const auto plans = testing::list_lookup_plans(**conn, log.statements());
  // Guards the next check: with no lookups in the log, an empty list of walks would prove nothing.
  EXPECT_GE(plans.lookups, 2u) << "the summaries and the substring hits are read by id";
  EXPECT_EQ(plans.walks, std::vector<std::string>());
}

TEST_F(NotesTest, VaultsBeyondTheParameterLimitListWhole) {
  constexpr int kNotes = 33000;  // more than SQLite's 32766 parameters per statement
  {
    // One transaction for 66,001 inserts; a commit after each would make the test very slow.
    auto conn = pool_->acquire();
    auto tx = (*conn)->transaction();
    // The update time equals the number in the id, so n32999 is the newest note and must lead the
    // list. It is also the target of the one link.
    for (int i = 0; i < kNotes; ++i) {
      const std::string id = fmt::format("n{:05}", i);
      ASSERT_TRUE((*conn)->execute("INSERT INTO notes (id, path, content_hash, updated_at) VALUES (?, ?, 'h', ?)", id,
                                   fmt::format("{}.md", id), i));
      ASSERT_TRUE((*conn)->execute("INSERT INTO tags VALUES (?, ?)", id, fmt::format("t{}", i % 7)));
    }
    ASSERT_TRUE((*conn)->execute("INSERT INTO links VALUES ('n00000', 'n32999', 'x', 'wikilink')"));
    ASSERT_TRUE(tx->commit());
  }
  auto list = list_note_summaries(*pool_, NoteSort::UpdatedDesc, 0, 0);
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->size(), static_cast<std::size_t>(kNotes));
  EXPECT_EQ(list->front().id, "n32999");
  EXPECT_EQ(list->front().backlink_count, 1);
  // 32999 is 7 times 4714 plus 1, so the expected tag is t1.
  EXPECT_EQ(list->front().tags, (std::vector<std::string>{"t" + std::to_string(32999 % 7)}));
  // No tag would mean that a batch was lost, two that an id was fetched twice.
  for (const auto& s : *list) ASSERT_EQ(s.tags.size(), 1u) << s.id;

  std::vector<std::string> ids;
  for (const auto& s : *list) ids.push_back(s.id);
  ids.push_back("n00001");  // repeated far from its first occurrence, in another batch
  auto by_ids = note_summaries_by_ids(*pool_, ids);
  ASSERT_TRUE(by_ids) << by_ids.error().to_string();
  // 33,001 ids went in; the repeated one must not add a summary.
  EXPECT_EQ(by_ids->size(), static_cast<std::size_t>(kNotes));
}

TEST_F(NotesTest, PathById) {
  insert({{"a", "dir/a.md", "a", 1}, {"t", "t.md", "t", 1, 0, 0, 5}});
  // The caller cannot tell a trashed id from an unknown one: both succeed without a value.
  EXPECT_EQ(note_path_by_id(*pool_, "a").value(), (NoteIdPath{"a", "dir/a.md"}));
  EXPECT_EQ(note_path_by_id(*pool_, "t").value(), std::nullopt);
  EXPECT_EQ(note_path_by_id(*pool_, "zz").value(), std::nullopt);
}

TEST(NoteTitle, FromPath) {
  // One final lower-case ".md" is removed and nothing else, so other suffixes and spellings stay
  // in the title. A path that ends in a slash and a bare ".md" both give an empty title.
  struct Case {
    std::string path, title;
  } cases[] = {
      {"Projects/Plan.md", "Plan"}, {"Plan.markdown", "Plan.markdown"}, {"a/b.MD", "b.MD"}, {"Plan", "Plan"},
      {"dir/", ""},                 {".md", ""},                        {"a.md.md", "a.md"}, {"x/y/Ümlaut.md", "Ümlaut"},
  };
  for (const auto& c : cases) EXPECT_EQ(note_title_from_path(c.path), c.title) << c.path;
}

TEST(NoteSortNames, RoundTrip) {
  for (NoteSort s : {NoteSort::UpdatedDesc, NoteSort::CreatedDesc, NoteSort::TitleAsc, NoteSort::WordCountDesc}) {
    EXPECT_EQ(parse_note_sort(note_sort_name(s)), s);
  }
  // Names must match exactly, including case.
  EXPECT_EQ(parse_note_sort("updateddesc"), std::nullopt);
}

}  // namespace
}  // namespace velloran::core
