// The keyword side of search over a real index: full-text ranking (whole vault and within a
// list of notes) and the substring search with its snippets.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "core/fts.h"
#include "core/indexer.h"
#include "core/indexer_test_support.h"
#include "core/keyword.h"
#include "core/note_path.h"

namespace velloran::core {
namespace {

using testing::IndexedVault;

class KeywordSearchTest : public ::testing::Test {
 protected:
  IndexedVault v;

  void scan() {
    auto r = full_scan(v.root, *v.pool);
    ASSERT_TRUE(r) << r.error().to_string();
  }
  db::PooledConnection conn() { return std::move(v.pool->acquire().value()); }
  std::string id_of(const std::string& path) {
    return conn()->query_one<std::string>("SELECT id FROM notes WHERE path = ?", path).value();
  }
  std::vector<std::string> paths(const std::vector<LikeHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.path);
    return out;
  }
  std::vector<LikeHit> like(std::string_view text, std::size_t limit = 30, const NoteFilter& keep = {}) {
    auto c = conn();
    auto r = like_fallback(*c, text, limit, keep);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::vector<LikeHit>();
  }
};

TEST_F(KeywordSearchTest, FulltextRanksBestFirstAndCutsToTheLimit) {
  v.write("title.md", "# Lantern\n\nnothing else here\n");
  v.write("body.md", "# Other\n\nthe lantern hangs by the door of the long house\n");
  v.write("both.md", "# Lantern lantern\n\nlantern lantern lantern\n");
  v.write("none.md", "# Quiet\n\nno match\n");
  scan();
  auto c = conn();
  auto hits = match_fulltext(*c, "lantern", 10);
  ASSERT_TRUE(hits) << hits.error().to_string();
  ASSERT_EQ(hits->size(), 3u);
  EXPECT_EQ((*hits)[0].note_id, id_of("both.md"));
  for (std::size_t i = 0; i < hits->size(); ++i) {
    EXPECT_GT((*hits)[i].score, 0.0);
    if (i > 0) {
      EXPECT_GE((*hits)[i - 1].score, (*hits)[i].score);
    }
  }
  EXPECT_EQ(match_fulltext(*c, "lantern", 2)->size(), 2u);
  EXPECT_TRUE(match_fulltext(*c, "lantern", 0)->empty());
  EXPECT_TRUE(match_fulltext(*c, "  \t ", 10)->empty());
  // Operators typed by the user are text, never FTS5 syntax.
  auto odd = match_fulltext(*c, "lantern\" OR NEAR(", 10);
  ASSERT_TRUE(odd) << odd.error().to_string();
}

// The scope goes in pieces of 900 ids; the hits of every piece compete for the limit.
TEST_F(KeywordSearchTest, FulltextLeavesOutNotesNoLongerAlive) {
  v.write("kept.md", "# Kept\n\nlantern\n");
  v.write("gone.md", "# Gone\n\nlantern lantern\n");
  scan();
  // Trashed without its full-text row being removed yet.
  ASSERT_TRUE(conn()->execute("UPDATE notes SET deleted_at = 1 WHERE path = 'gone.md'"));
  auto c = conn();
  auto hits = match_fulltext(*c, "lantern", 10);
  ASSERT_TRUE(hits) << hits.error().to_string();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].note_id, id_of("kept.md"));
}

TEST_F(KeywordSearchTest, ScopedFulltextMergesEveryPiece) {
  constexpr int kNotes = 2000;
  std::vector<std::string> ids;
  {
    auto c = conn();
    auto r = c->with_transaction([&](db::Connection& tx) -> db::SqlResult<void> {
      for (int i = 0; i < kNotes; ++i) {
        const std::string id = fmt::format("N{:05}", i);
        ids.push_back(id);
        if (auto e = tx.execute("INSERT INTO notes (id, path, content_hash) VALUES (?, ?, 'h')", id, id + ".md"); !e) {
          return base::fail(e.error());
        }
        if (auto e = tx.execute("INSERT INTO notes_fts_map (rowid, note_id) VALUES (?, ?)", i + 1, id); !e) {
          return base::fail(e.error());
        }
        // Three notes, one in each piece, hold the word; the later the piece, the better the match.
        std::string body = "filler text";
        if (i == 10) body = "copper and a lot of other words around it here";
        if (i == 1000) body = "copper copper and some words";
        if (i == 1990) body = "copper copper copper";
        if (auto e = tx.execute("INSERT INTO notes_fts (rowid, title, body, tags) VALUES (?, '', ?, '')", i + 1, body);
            !e) {
          return base::fail(e.error());
        }
      }
      return {};
    });
    ASSERT_TRUE(r) << r.error().to_string();
  }
  auto c = conn();
  auto all = match_fulltext_scoped(*c, "copper", ids, 10);
  ASSERT_TRUE(all) << all.error().to_string();
  std::vector<std::string> got;
  for (const auto& h : *all) got.push_back(h.note_id);
  EXPECT_EQ(got, (std::vector<std::string>{"N01990", "N01000", "N00010"}));

  auto two = match_fulltext_scoped(*c, "copper", ids, 2);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].note_id, "N01000");

  const std::vector<std::string> part = {"N00010", "N00011"};
  const auto some = match_fulltext_scoped(*c, "copper", part, 10);
  ASSERT_TRUE(some);
  ASSERT_EQ(some->size(), 1u);
  EXPECT_EQ(some->front().note_id, "N00010");
  EXPECT_TRUE(match_fulltext_scoped(*c, "copper", std::vector<std::string>{}, 10)->empty());
}

TEST_F(KeywordSearchTest, SubstringSearchCountsWordsThenRecency) {
  v.write("a.md", "# Alpha\n\nbeta lives here\n", 1'700'000'000);    // both words
  v.write("b.md", "# Alpha two\n\nnothing more\n", 1'700'000'300);   // one word, newer
  v.write("c.md", "# Gamma\n\nalpha in the text\n", 1'700'000'100);  // one word, older
  v.write("d.md", "# Delta\n\nunrelated\n", 1'700'000'200);
  scan();
  EXPECT_EQ(paths(like("alpha beta")), (std::vector<std::string>{"a.md", "b.md", "c.md"}));
  const auto hits = like("alpha beta");
  EXPECT_EQ(hits[0].match_count, 2u);
  EXPECT_EQ(hits[1].match_count, 1u);
  EXPECT_EQ(paths(like("alpha beta", 2)), (std::vector<std::string>{"a.md", "b.md"}));
  EXPECT_TRUE(like("   ").empty());
  EXPECT_TRUE(like("zzz").empty());
}

TEST_F(KeywordSearchTest, SubstringSearchTable) {
  v.write("sale.md", "# Sale\n\nnow 50%_off everything\n");
  v.write("decoy.md", "# Decoy\n\nnow 50xyoff everything and 50%\n");
  v.write("composed.md", "# Menu\n\nun caf\xC3\xA9 noir\n");           // é as one code point
  v.write("decomposed.md", "# Carte\n\nun the\xCC\x81 vert\n");       // é as e + combining accent
  v.write("folder/Pathword.md", "no heading here, just text\n");    // the word only in the path
  scan();
  const struct {
    const char* name;
    const char* text;
    std::vector<std::string> paths;
  } cases[] = {
      {"% and _ are literal", "50%_off", {"sale.md"}},
      {"a decomposed word finds composed text", "cafe\xCC\x81", {"composed.md"}},
      {"a composed word finds decomposed text", "th\xC3\xA9", {"decomposed.md"}},
      {"path only", "pathword", {"folder/Pathword.md"}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths(like(c.text)), c.paths) << c.name;

  const auto sale = like("50%_off");
  EXPECT_NE(sale[0].snippet.find("now 50%_off everything"), std::string::npos) << sale[0].snippet;
  // No chunk text holds the word: the first chunk's preview.
  const auto path_hit = like("pathword");
  auto c = conn();
  EXPECT_EQ(path_hit[0].snippet, first_chunk_preview(*c, path_hit[0].note_id));
  EXPECT_FALSE(path_hit[0].snippet.empty());
  EXPECT_EQ(path_hit[0].title, "Pathword");
  EXPECT_EQ(first_chunk_preview(*c, "no such note"), "");
}

// The substring search reads only some notes' chunk texts (those the full-text rows point to,
// newest first, until enough hold every word); its hits must be those of counting every note:
// the plain LIKE of each form over every title, path and alive chunk text, ranked by words held
// then recency, cut to the limit.
TEST_F(KeywordSearchTest, SubstringSearchEqualsCountingEveryNote) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.md", "the river runs under the bridge\n"},
      {"b.md", "Under the weather, between us\n"},
      {"c.md", "thunder and lightning\n"},
      {"d.md", "# Heading\n\nhe said the word: river-bank\n"},
      {"e.md", "東京都の京都と様々な話\n"},
      {"f/東京.md", "only the path has it\n"},
      {"g.md", "\u00E9t\u00E9 and e\u0301te\u0301 in summer\n"},
      {"h.md", "50%_off at the river\n"},
      {"i.md", "nothing of note\n"},
      {"river.md", "named only\n"},
  };
  std::int64_t t = 1700000000;
  for (const auto& [path, text] : files) {
    v.write(path, text);
    std::filesystem::last_write_time(v.root / std::filesystem::u8path(path),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(t-- % 100));
  }
  scan();
  // Distinct update times, so that the ranking has no ties.
  {
    auto c = conn();
    ASSERT_TRUE(c->execute("UPDATE notes SET updated_at = 1000 + rowid"));
  }
  const auto reference = [&](std::string_view text, std::size_t limit) {
    auto c = conn();
    std::vector<std::pair<std::uint32_t, std::pair<std::int64_t, std::string>>> ranked;
    auto notes = c->query<std::string, std::string, std::int64_t>(
        "SELECT id, path, updated_at FROM notes WHERE deleted_at IS NULL");
    EXPECT_TRUE(notes);
    for (const auto& [id, path, updated] : *notes) {
      std::uint32_t n = 0;
      for (const auto& word : search_words(text)) {
        bool held = false;
        for (const auto& variant : term_variants(word)) {
          auto hit = c->query_one<std::int64_t>(
              "SELECT EXISTS (SELECT 1 FROM notes WHERE id = ?1 AND (title LIKE ?2 ESCAPE '\\' OR path LIKE ?2 "
              "ESCAPE '\\')) OR EXISTS (SELECT 1 FROM chunks c JOIN chunk_embeddings e ON e.content_hash = "
              "c.content_hash WHERE c.note_id = ?1 AND c.deleted_at IS NULL AND e.text LIKE ?2 ESCAPE '\\')",
              id, "%" + escape_like(variant) + "%");
          held = held || (hit && *hit);
        }
        n += held ? 1 : 0;
      }
      if (n > 0) ranked.push_back({n, {updated, path}});
    }
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second.first > b.second.first;
    });
    std::vector<std::string> out;
    for (const auto& r : ranked) {
      if (out.size() < limit) out.push_back(r.second.second);
    }
    return out;
  };
  for (const std::string q : {"the", "under", "between the", "he", "HE said", "river", "river the", "east", "ive",
                              "東京", "京", "様々", "京都の話", "r-b", "\u00E9t\u00E9", "50%_", "zzz", "the zzz",
                              "named"}) {
    for (std::size_t limit : {1, 2, 30}) {
      EXPECT_EQ(paths(like(q, limit)), reference(q, limit)) << q << " limit " << limit;
    }
  }
}

TEST_F(KeywordSearchTest, SubstringSearchKeepsToTheFilterBeforeTheCut) {
  for (int i = 0; i < 40; ++i) v.write(fmt::format("n{:02}.md", i), "# Note\n\nmarble\n", 1'700'000'000 + i);
  scan();
  // The oldest note ranks last of 40: a filter applied after the cut to 30 would lose it.
  const std::string oldest = id_of("n00.md");
  const auto hits = like("marble", 30, [&](const std::string& id) { return id == oldest; });
  EXPECT_EQ(paths(hits), std::vector<std::string>{"n00.md"});
  EXPECT_EQ(like("marble", 30).size(), 30u);
  EXPECT_EQ(like("marble", 30).front().path, "n39.md");
}

// Only what the notes hold now counts: the text of a paragraph since rewritten, or of a removed
// note, stays stored but finds nothing; a paragraph two notes share finds both.
TEST_F(KeywordSearchTest, SubstringSearchFindsOnlyAliveChunks) {
  v.write("edited.md", "# Edited\n\nquokka once lived here\n");
  v.write("removed.md", "# Removed\n\nwombat burrow\n");
  v.write("one.md", "# One\n\nshared tundra paragraph\n");
  v.write("two.md", "# Two\n\nshared tundra paragraph\n");
  scan();
  v.write("edited.md", "# Edited\n\nnothing lives here\n");
  std::filesystem::remove(v.root / "removed.md");
  scan();
  EXPECT_GE(conn()->query_one<std::int64_t>("SELECT COUNT(*) FROM chunk_embeddings WHERE text LIKE '%quokka%' OR text "
                                            "LIKE '%wombat%'")
                .value(),
            1)
      << "an old text stays stored";
  const struct {
    const char* text;
    std::vector<std::string> paths;
  } cases[] = {{"quokka", {}}, {"wombat", {}}, {"tundra", {"one.md", "two.md"}}, {"quokka tundra", {"one.md", "two.md"}}};
  for (const auto& c : cases) {
    auto got = paths(like(c.text));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.paths) << c.text;
  }
}

// The batched reading gives each note what the one-by-one reading gives: the preview of its
// lowest alive chunk, after edits that replace the first paragraph; nothing for a removed note
// or an unknown id; a repeated id once.
TEST_F(KeywordSearchTest, FirstChunkPreviewsOfManyNotesAtOnce) {
  v.write("long.md", "# Long\n\nfirst paragraph\n\n## Two\n\nsecond paragraph\n\n## Three\n\nthird paragraph\n");
  v.write("edited.md", "# Edited\n\nold opening\n\n## End\n\nkept ending\n");
  v.write("removed.md", "# Removed\n\ngone soon\n");
  v.write("bare.md", "just one line\n");
  scan();
  const std::string removed = id_of("removed.md");
  v.write("edited.md", "# Edited\n\nnew opening\n\n## End\n\nkept ending\n");
  std::filesystem::remove(v.root / "removed.md");
  scan();
  std::vector<std::string> ids = {id_of("long.md"), id_of("edited.md"), id_of("bare.md"), removed, "no such note"};
  ids.push_back(ids.front());
  auto c = conn();
  ASSERT_GE(c->query_one<std::int64_t>("SELECT COUNT(*) FROM chunks WHERE note_id = ? AND deleted_at IS NULL", ids[0])
                .value(),
            3)
      << "several chunks to choose the first from";
  auto got = first_chunk_previews(*c, ids);
  ASSERT_TRUE(got) << got.error().to_string();
  std::unordered_map<std::string, std::string> want;
  for (const auto& id : ids) {
    if (std::string one = first_chunk_preview(*c, id); !one.empty()) want[id] = one;
  }
  EXPECT_EQ(want.size(), 3u);
  EXPECT_EQ(*got, want);
  EXPECT_TRUE(first_chunk_previews(*c, std::vector<std::string>{})->empty());
}

TEST(SearchWords, SplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(search_words(" a\u3000b\u00A0 c\t"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(search_words(" \u2003 ").empty());
  EXPECT_EQ(term_variants("caf\u00E9"), (std::vector<std::string>{"caf\u00E9", "cafe\u0301"}));
  EXPECT_EQ(term_variants("cafe\u0301"), (std::vector<std::string>{"caf\u00E9", "cafe\u0301"}));
  EXPECT_EQ(term_variants("plain"), std::vector<std::string>{"plain"});
}

}  // namespace
}  // namespace velloran::core
