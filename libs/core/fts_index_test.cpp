// The database side of the full-text index: rows, row ids, the logged wrappers, the backfill.
#include <gtest/gtest.h>

#include "core/fts.h"
#include "core/indexer.h"
#include "core/indexer_test_support.h"

namespace velloran::core {
namespace {

using testing::IndexedVault;

struct FtsIndex : ::testing::Test {
  IndexedVault v;

  template <class T>
  T one(const std::string& sql) {
    auto conn = v.pool->acquire();
    auto r = (*conn)->query_one<T>(sql);
    EXPECT_TRUE(r) << sql;
    return r ? *r : T{};
  }
  std::string insert_note(const std::string& id, const std::string& path, const char* title, bool alive = true) {
    auto conn = v.pool->acquire();
    auto r = (*conn)->execute(
        "INSERT INTO notes (id, path, title, content_hash, deleted_at) VALUES (?, ?, ?, 'h', ?)", id, path,
        title ? std::optional<std::string>(title) : std::nullopt,
        alive ? std::nullopt : std::optional<std::int64_t>(1));
    EXPECT_TRUE(r);
    return id;
  }
};

TEST_F(FtsIndex, RowTextsAndStableRowIds) {
  insert_note("N1", "dir/Plan.md", "");
  v.exec("INSERT INTO note_aliases VALUES ('N1', 'Roadmap', 'roadmap');"
         "INSERT INTO tags VALUES ('N1', 'work');"
         "INSERT INTO chunks (id, note_id, chunk_idx, chunk_type, content_hash, start_line, end_line, start_byte, "
         "end_byte) VALUES ('C1', 'N1', 0, 'Prose', 'x', 1, 1, 0, 1), ('C0', 'N1', 1, 'Prose', 'y', 1, 1, 0, 1),"
         "('C2', 'N1', 2, 'Prose', 'missing', 1, 1, 0, 1);"
         "INSERT INTO chunk_embeddings (content_hash, text, model_version, updated_at) VALUES "
         "('x', 'first', 'm', 0), ('y', 'second', 'm', 0);");
  auto first = fts_upsert(*v.pool, "N1");
  ASSERT_TRUE(first && *first);
  auto again = fts_upsert(*v.pool, "N1");
  ASSERT_TRUE(again && *again);
  // An empty stored title falls back to the file name; aliases follow it in the title column;
  // chunks in index order, a chunk without its embedding row contributes nothing.
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM notes_fts"), 1);
  EXPECT_EQ(one<std::int64_t>("SELECT rowid FROM notes_fts"), one<std::int64_t>("SELECT rowid FROM notes_fts_map"));
  EXPECT_EQ(one<std::string>("SELECT title || '|' || body || '|' || tags FROM notes_fts"),
            prepare_fts_text("Plan Roadmap") + "|" + prepare_fts_text("first\nsecond") + "|" + prepare_fts_text("work"));
}

TEST_F(FtsIndex, DeletedNotesAndMissingRows) {
  insert_note("GONE", "gone.md", "gone", false);
  auto r = fts_upsert(*v.pool, "GONE");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM notes_fts_map"), 0);
  EXPECT_TRUE(fts_delete(*v.pool, "NEVER"));

  insert_note("N", "n.md", "n");
  ASSERT_TRUE(fts_upsert(*v.pool, "N"));
  ASSERT_TRUE(fts_delete(*v.pool, "N"));
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM notes_fts"), 0);
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM notes_fts_map"), 1);
}

TEST_F(FtsIndex, BackfillRunsUntilItsFlagIsExactlyTrue) {
  auto empty = backfill_if_needed(*v.pool);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0u);
  EXPECT_EQ(one<std::string>("SELECT value FROM app_meta WHERE key = 'fts_backfilled'"), "true");

  insert_note("A", "a.md", "a");
  insert_note("B", "b.md", "b");
  insert_note("C", "c.md", "c", false);
  auto skipped = backfill_if_needed(*v.pool);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(*skipped, 0u);
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM notes_fts"), 0);

  for (const char* flag : {"TRUE", "yes"}) {
    v.exec(std::string("UPDATE app_meta SET value = '") + flag + "' WHERE key = 'fts_backfilled';");
    auto ran = backfill_if_needed(*v.pool);
    ASSERT_TRUE(ran);
    EXPECT_EQ(*ran, 2u) << flag;
    EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM notes_fts"), 2);
  }
}

TEST_F(FtsIndex, BackfillWritesRowsPreparedAnotherWayAgain) {
  insert_note("A", "a.md", "a");
  ASSERT_TRUE(backfill_if_needed(*v.pool));
  EXPECT_EQ(one<std::string>("SELECT value FROM app_meta WHERE key = 'fts_version'"), std::string(kFtsVersion));
  // The flag alone, as a program of the version before leaves it; or an older version.
  for (const char* sql : {"DELETE FROM app_meta WHERE key = 'fts_version'",
                          "UPDATE app_meta SET value = '1' WHERE key = 'fts_version'"}) {
    ASSERT_TRUE(backfill_if_needed(*v.pool));
    v.exec(sql);
    auto ran = backfill_if_needed(*v.pool);
    ASSERT_TRUE(ran);
    EXPECT_EQ(*ran, 1u) << sql;
    EXPECT_EQ(one<std::string>("SELECT value FROM app_meta WHERE key = 'fts_version'"), std::string(kFtsVersion));
    auto again = backfill_if_needed(*v.pool);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
  }
}

// A Japanese, Chinese or Korean search finds exactly the texts that hold it, as a scan of the
// texts for it as a substring would: runs of one, two and more characters, at the start, inside
// and at the end of a run, across punctuation that splits a run, and with marks inside a run.
TEST_F(FtsIndex, CjkSearchesFindWhatASubstringScanFinds) {
  const std::vector<std::string> texts = {
      "東京都の京都", "東京、京都", "京京", "様々な人々が来た", "人々", "ノートのデータを開く", "ノート・データ",
      "データベース", "한국어 사전", "日本語と日本", "本日は晴れ", "English only text", "日", "ああああ",
      "のノートを開", "x京y",
  };
  auto conn = v.pool->acquire();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE((*conn)->execute("INSERT INTO notes_fts (rowid, title, body, tags) VALUES (?, '', ?, '')",
                                 static_cast<std::int64_t>(i + 1), prepare_fts_text(texts[i])));
  }
  for (const std::string q : {"日", "京", "々", "人", "あ", "ー", "ト", "한", "東京", "京都", "京京", "日本", "様々",
                              "人々", "ノー", "국어", "あああ", "東京都", "京都の", "都の京", "のノートを開",
                              "ノートのデータ", "データ", "ああああ", "ああああああ", "本日は", "ト・デ", "人々が来"}) {
    std::vector<std::int64_t> substring;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i].find(q) != std::string::npos) substring.push_back(static_cast<std::int64_t>(i + 1));
    }
    auto found = (*conn)->query<std::int64_t>("SELECT rowid FROM notes_fts WHERE notes_fts MATCH ? ORDER BY rowid",
                                              build_fts_query(q));
    ASSERT_TRUE(found) << q;
    EXPECT_EQ(*found, substring) << q << " as " << build_fts_query(q);
  }
}

// A program of the version before, on the same index, searches a lone character as a plain
// token and a run as any of its bigrams: over these rows it finds what it found over its own,
// and every note it finds holds what was searched.
TEST_F(FtsIndex, RowsAnswerTheSearchesOfTheVersionBefore) {
  const std::vector<std::string> texts = {"鍵", "合鍵", "鍵盤", "日本語", "日本", "本"};
  auto conn = v.pool->acquire();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE((*conn)->execute("INSERT INTO notes_fts (rowid, title, body, tags) VALUES (?, '', ?, '')",
                                 static_cast<std::int64_t>(i + 1), prepare_fts_text(texts[i])));
  }
  const std::pair<std::string, std::vector<std::int64_t>> cases[] = {
      {R"("鍵")", {1, 2}},             // the version before found only the first
      {R"("日本" OR "本語")", {4, 5}},  // as before
      {R"("本")", {5, 6}},               // the version before found only the last
  };
  for (const auto& [match, rows] : cases) {
    auto found = (*conn)->query<std::int64_t>("SELECT rowid FROM notes_fts WHERE notes_fts MATCH ? ORDER BY rowid", match);
    ASSERT_TRUE(found) << match;
    EXPECT_EQ(*found, rows) << match;
  }
}

TEST_F(FtsIndex, FailedBackfillLeavesNoFlag) {
  insert_note("A", "a.md", "a");
  v.exec("DROP TABLE notes_fts;");
  auto r = backfill_if_needed(*v.pool);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VaultError::Kind::Sql);
  EXPECT_EQ(one<std::int64_t>("SELECT COUNT(*) FROM app_meta WHERE key = 'fts_backfilled'"), 0);
}

// ---- link look-ups in the database ----

struct LinkLookup : ::testing::Test {
  IndexedVault v;

  std::string add(const std::string& path, const std::string& text = "x\n") {
    v.write(path, text);
    auto r = index_vault_path(v.root, path, *v.pool, {});
    EXPECT_TRUE(r) << path;
    return r ? r->note_id : std::string();
  }
  std::string resolve(std::string_view text) {
    auto conn = v.pool->acquire();
    auto r = resolve_link_target(**conn, text);
    EXPECT_TRUE(r);
    return r && *r ? **r : std::string("-");
  }
};

TEST_F(LinkLookup, OrderOfTheDatabaseLookups) {
  const std::string root_plan = add("Plan.md");
  const std::string a_plan = add("a/Plan.md");
  add("b/c/Plan.md");
  const std::string ab = add("ab/Goal.md");
  add("zz/Goal.md");
  const std::string deep = add("x/Folder/Deep.md");
  const std::string fm = add("fm.md", "---\nid: the-id\n---\nx\n");
  const std::string accent = add("Émile.md");
  const std::string aliased = add("al.md", "---\naliases: [Nick Name]\n---\nx\n");
  struct Case {
    std::string_view link;
    std::string want;
  };
  const Case cases[] = {
      {"Plan", root_plan},        {"Plan.md", root_plan},     {"Plan#Goals", root_plan}, {" Plan ", root_plan},
      {"a/Plan", a_plan},         {"Goal", ab},               {"goal", ab},              {"Folder/Deep", deep},
      {"the-id", fm},             {"nick name", aliased},     {"#Goals", "-"},           {"Missing", "-"},
      // The built-in lower() folds ASCII only: a non-ASCII capital never matches by title,
      // but the LIKE step already finds the file by its exact name.
      {"émile", "-"},             {"Émile", accent},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.link), c.want) << c.link;
}

TEST_F(LinkLookup, DanglingLinksTakeTheFirstMapThatNamesThem) {
  // The pass over all dangling links: path, path without extension, file stem (shortest path,
  // then byte order), frontmatter id, title, alias; within a map the rules of the pass.
  add("Plan.md");
  add("deep/Plan.md");
  add("ab/Stem.md");
  add("zz/Stem.md");
  add("a/Short.md");
  add("b/c/Short.md");
  add("Both.md");                                        // Both: by path without extension ...
  add("t/x.md", "---\nid: Both\n---\nx\n");           // ... before this frontmatter id
  add("fm.md", "---\nid: Target\n---\nx\n");          // a frontmatter id ...
  add("t/target.md", "---\naliases: [Nick]\n---\nx\n");  // ... before a title, and a title ...
  add("nick.md");                                        // ... (this one) before an alias
  add("first.md", "---\naliases: [Shared]\n---\nx\n");
  add("second.md", "---\naliases: [shared]\n---\nx\n");
  const std::string links = add("links.md",
                                "[[Plan]] [[deep/Plan]] [[Stem]] [[Short]] [[Both]] [[Target]] [[NICK]] [[SHARED]] "
                                "[[Nowhere]] [[Plan#Goals]]\n");
  auto conn = v.pool->acquire();
  auto rows = (*conn)->query<std::string, std::string>(
      "SELECT l.target_text, ifnull(t.path, '-') FROM links l LEFT JOIN notes t ON t.id = l.target_id "
      "WHERE l.source_id = ? ORDER BY l.target_text",
      links);
  ASSERT_TRUE(rows);
  const std::vector<std::tuple<std::string, std::string>> want = {
      {"Both", "Both.md"},   {"NICK", "nick.md"},        {"Nowhere", "-"},
      {"Plan", "Plan.md"},   {"Plan#Goals", "Plan.md"},  {"SHARED", "first.md"},
      {"Short", "a/Short.md"}, {"Stem", "ab/Stem.md"},   {"Target", "fm.md"},
      {"deep/Plan", "deep/Plan.md"},
  };
  EXPECT_EQ(*rows, want);
}

}  // namespace
}  // namespace velloran::core
