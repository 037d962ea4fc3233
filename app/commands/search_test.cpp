// search_notes through the dispatcher: listing mode, keyword ranking with its fallbacks, limits,
// filters, and the fusion with the vector side when the tiny test model is in place.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/vault_test_support.h"
#include "base/log.h"
#include "core/embed_index.h"
#include "embed/test_peers.h"
#include "query/query.h"

namespace velloran::app {
namespace {

namespace fs = std::filesystem;
namespace et = embed::testing;
using base::Json;

class SearchNotesTest : public testing::VaultAppTest {
 protected:
  // Notes with modification times one minute apart, newest last in the list.
  fs::path open_vault_of(const std::vector<std::pair<std::string, std::string>>& files) {
    const auto root = make_vault("v", files);
    auto t = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& [rel, text] : files) {
      t += std::chrono::minutes(1);
      fs::last_write_time(root / rel, t);
    }
    auto opened = open(root);
    EXPECT_TRUE(opened) << opened.error().message;
    return root;
  }

  Json search(const std::string& query, std::optional<int> limit = std::nullopt) {
    Json args = {{"query", query}};
    if (limit) args["limit"] = *limit;
    const auto a = call("search_notes", args);
    EXPECT_TRUE(a.ok) << query << ": " << a.body.dump();
    return a.body;
  }
  // "path[snippet]" per result.
  std::vector<std::string> found(const std::string& query, std::optional<int> limit = std::nullopt) {
    std::vector<std::string> out;
    for (const auto& r : search(query, limit)) {
      out.push_back(r["note_path"].get<std::string>() + "[" + r["snippet"].get<std::string>() + "]");
    }
    return out;
  }
  std::vector<std::string> paths(const std::string& query, std::optional<int> limit = std::nullopt) {
    std::vector<std::string> out;
    for (const auto& r : search(query, limit)) out.push_back(r["note_path"].get<std::string>());
    return out;
  }
  std::string chunk_hash(const std::string& path) {
    return query_one<std::string>(fmt::format(
               "SELECT c.content_hash FROM chunks c JOIN notes n ON n.id = c.note_id WHERE n.path = '{}' "
               "AND c.deleted_at IS NULL ORDER BY c.chunk_idx LIMIT 1",
               path))
        .value_or("");
  }
};

const std::vector<std::pair<std::string, std::string>> kNotes = {
    {"gamma.md", "# Gamma\n\ncherry only\n"},
    {"delta.md", "---\ntags: [x]\n---\n# Delta\n\nnothing to see\n"},
    {"beta.md", "# Beta\n\nalpha banana\n"},
    {"alpha.md", "---\ntags: [x]\n---\n# Alpha\n\nalpha apple text\n"},
};

TEST_F(SearchNotesTest, NoVaultComesFirst) {
  const auto a = call("search_notes", {{"query", ""}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body, Json({{"kind", "NoVault"}, {"message", "no vault is currently open"}, {"retriable", false}}));
}

TEST_F(SearchNotesTest, ListingModeAndEmptyLines) {
  open_vault_of(kNotes);
  EXPECT_EQ(search("   "), Json::array());
  const struct {
    const char* query;
    std::optional<int> limit;
    std::vector<std::string> paths;
  } cases[] = {
      {"sort:title", std::nullopt, {"alpha.md", "beta.md", "delta.md", "gamma.md"}},
      {"limit:2", std::nullopt, {"alpha.md", "beta.md"}},
      {"sort:title", 2, {"alpha.md", "beta.md"}},
      {"tag:x", std::nullopt, {"alpha.md", "delta.md"}},
      {"tag:nothing", std::nullopt, {}},
      {"sort:title limit:3", 0, {"alpha.md"}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths(c.query, c.limit), c.paths) << c.query;
  const Json first = search("sort:title").at(0);
  EXPECT_EQ(first["score"], 0.0);
  EXPECT_EQ(first["title"], "alpha") << "the title is the file name";
  EXPECT_EQ(first["snippet"], query_one<std::string>("SELECT excerpt FROM notes WHERE path = 'alpha.md'").value());
}

TEST_F(SearchNotesTest, QuerySyntaxErrorsPassTheParsersMessage) {
  open_vault_of(kNotes);
  const auto a = call("search_notes", {{"query", " created>2024-13-45 "}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body, Json({{"kind", "QuerySyntax"},
                          {"message", query::parse_query("created>2024-13-45").error()},
                          {"retriable", false}}));
}

// Without a model the results are the keyword ranking, each scoring 1 / (60 + position).
TEST_F(SearchNotesTest, KeywordRankingFiltersAndSnippets) {
  open_vault_of(kNotes);
  const Json r = search("alpha");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["note_path"], "alpha.md");
  EXPECT_EQ(r[1]["note_path"], "beta.md");
  EXPECT_FLOAT_EQ(r[0]["score"].get<float>(), static_cast<float>(1.0 / 61));
  EXPECT_FLOAT_EQ(r[1]["score"].get<float>(), static_cast<float>(1.0 / 62));
  // Keys in the order of the record; a full-text hit shows its first chunk's preview.
  std::vector<std::string> keys;
  for (auto it = r[0].begin(); it != r[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"note_id", "note_path", "title", "snippet", "score", "updated_at"}));
  EXPECT_EQ(r[0]["snippet"],
            query_one<std::string>("SELECT content_preview FROM chunks c JOIN notes n ON n.id = c.note_id WHERE "
                                   "n.path = 'alpha.md' ORDER BY c.chunk_idx LIMIT 1")
                .value());
  EXPECT_EQ(r[0]["updated_at"].get<double>(),
            static_cast<double>(query_one<std::int64_t>("SELECT updated_at FROM notes WHERE path = 'alpha.md'").value()));

  const struct {
    const char* query;
    std::optional<int> limit;
    std::vector<std::string> paths;
  } cases[] = {
      {"tag:x alpha", std::nullopt, {"alpha.md"}},
      {"alpha sort:title limit:1", std::nullopt, {"alpha.md"}},
      {"alpha sort:-title", std::nullopt, {"beta.md", "alpha.md"}},
      {"alpha", 0, {"alpha.md"}},
      {"alpha", -5, {"alpha.md"}},
      {"tag:x cherry", std::nullopt, {}},
      {"nothingmatches", std::nullopt, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths(c.query, c.limit), c.paths) << c.query;
}

// A word the full-text index cannot find (inside another word, or a lone CJK character that the
// index holds only as pairs) is found as a substring, with a snippet around it.
TEST_F(SearchNotesTest, SubstringMatches) {
  open_vault_of({
      {"kanji.md", "# Kanji\n\n日本語の勉強\n"},
      {"lone.md", "# Lone\n\n語\n"},
      {"beta.md", "# Beta\n\nalphabet soup\n"},
      {"alpha.md", "# Alpha\n\nthe alphabet\n"},
  });
  const auto lphab = found("lphab");
  ASSERT_EQ(lphab.size(), 2u);
  EXPECT_TRUE(lphab[0].starts_with("alpha.md[") && lphab[0].ends_with("the alphabet]")) << lphab[0];
  EXPECT_TRUE(lphab[1].starts_with("beta.md[") && lphab[1].ends_with("alphabet soup]")) << lphab[1];
  // The full-text hit first, then the note that holds the character inside a longer run.
  EXPECT_EQ(paths("語"), (std::vector<std::string>{"lone.md", "kanji.md"}));
  EXPECT_TRUE(found("語").at(1).ends_with("日本語の勉強]")) << found("語").at(1);
  EXPECT_EQ(paths("tag:none lphab"), std::vector<std::string>{});
}

TEST_F(SearchNotesTest, ResultLimits) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 210; ++i) files.emplace_back(fmt::format("n{:03}.md", i), fmt::format("# N{}\n\ncommon\n", i));
  open_vault_of(files);
  const struct {
    std::optional<int> limit;
    std::size_t count;
  } cases[] = {{std::nullopt, 50}, {1000, 200}, {7, 7}, {0, 1}};
  for (const auto& c : cases) EXPECT_EQ(search("common", c.limit).size(), c.count) << c.limit.value_or(-1);
}

// ---- with the embedding model ----

class HybridSearchTest : public SearchNotesTest {
 protected:
  void SetUp() override {
    VELLORAN_REQUIRE_FIXTURE(et::tiny_model("ok"));
    VELLORAN_REQUIRE_FIXTURE(et::gemma_tokenizer_json());
    const fs::path dir = home_ / "model";
    fs::create_directories(dir);
    fs::create_symlink(et::tiny_model("ok"), dir / kModelFileName);
    fs::create_symlink(et::gemma_tokenizer_json(), dir / kTokenizerFileName);
    engine_->model_dir = dir;
  }
  // Embeds every pending chunk, as the worker would.
  void embed_all() {
    auto pool = open_pool();
    ASSERT_TRUE(pool);
    auto batch = core::fetch_pending_batch(*pool, 1000);
    ASSERT_TRUE(batch);
    const auto outcome = core::embed_pending_batch(*pool, std::move(*batch), [&](const std::vector<std::string>& p)
        -> base::Result<std::vector<std::vector<float>>, core::EmbedStepError> {
      auto v = embed_documents_task(*engine_, p);
      if (!v) return base::fail(core::EmbedStepError{v.error().to_string(), true});
      return std::move(*v);
    });
    ASSERT_GT(outcome.ok, 0u);
    ASSERT_FALSE(outcome.engine_error);
  }
  // Gives the note's chunk the query's own embedding: it becomes the best vector match.
  void make_nearest(const std::string& path, const std::string& query) {
    auto v = embed_query(*engine_, query, true);
    ASSERT_TRUE(v);
    ASSERT_TRUE(core::store_embedding(*open_pool(), chunk_hash(path), v->front()));
  }
  void set_threshold(const char* value) {
    exec(fmt::format("INSERT INTO app_meta (key, value, updated_at) VALUES ('semantic_threshold', '{}', 0) "
                     "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                     value));
  }
  void wait_for_index() {
    std::shared_ptr<embed::VectorIndexKeeper> keeper;
    {
      std::lock_guard lock(engine_->index_mu);
      ASSERT_TRUE(engine_->index_cache);
      keeper = engine_->index_cache->keeper;
    }
    keeper->wait_idle();
  }
};

// A note first in both lists scores 2/61; a note found only by its vectors shows the preview of
// its best chunk.
TEST_F(HybridSearchTest, FusesKeywordAndVectorRankings) {
  open_vault_of(kNotes);
  embed_all();
  make_nearest("alpha.md", "alpha");
  set_threshold("0");
  // The first search finds no index yet (it is built in the background) and compares the
  // stored vectors itself; the later ones use the index. Both agree.
  const Json before = search("alpha");
  wait_for_index();
  const Json after = search("alpha");
  for (const Json* r : {&before, &after}) {
    ASSERT_EQ(r->size(), 4u) << r->dump();
    EXPECT_EQ((*r)[0]["note_path"], "alpha.md");
    EXPECT_NEAR((*r)[0]["score"].get<double>(), 2.0 / 61, 1e-6);
    for (const auto& hit : *r) {
      if (hit["note_path"] == "gamma.md" || hit["note_path"] == "delta.md") {
        EXPECT_EQ(hit["snippet"], query_one<std::string>(fmt::format(
                                      "SELECT content_preview FROM chunks WHERE content_hash = '{}'",
                                      chunk_hash(hit["note_path"].get<std::string>())))
                                      .value());
      }
    }
  }
  EXPECT_EQ(before, after);

  // Free text no note holds: the vector list alone.
  const Json semantic = search("zzzqqq");
  EXPECT_EQ(semantic.size(), 4u);
  // Within a filter, only its notes, through their stored vectors.
  EXPECT_EQ(paths("tag:x zzzqqq sort:title"), (std::vector<std::string>{"alpha.md", "delta.md"}));
  // Nothing that similar: nothing from the vectors either.
  set_threshold("0.999999");
  EXPECT_EQ(search("zzzqqq"), Json::array());
}

// "keyword" leaves the vectors out (as without a model), "hybrid" is the default, and any other
// mode is refused before anything is searched.
TEST_F(HybridSearchTest, ModeChoosesTheSides) {
  open_vault_of(kNotes);
  embed_all();
  set_threshold("0");
  const auto with_mode = [&](const char* query, const Json& mode) {
    return call("search_notes", {{"query", query}, {"mode", mode}});
  };
  const struct {
    Json mode;
    std::size_t semantic_only;  // results of a query no note holds as a word
    std::size_t filtered;       // results of the same within tag:x
  } cases[] = {{nullptr, 4, 2}, {"hybrid", 4, 2}, {"keyword", 0, 0}};
  for (const auto& c : cases) {
    const auto plain = with_mode("zzzqqq", c.mode);
    ASSERT_TRUE(plain.ok) << c.mode << plain.body.dump();
    EXPECT_EQ(plain.body.size(), c.semantic_only) << c.mode;
    EXPECT_EQ(with_mode("tag:x zzzqqq", c.mode).body.size(), c.filtered) << c.mode;
    EXPECT_EQ(with_mode("alpha", c.mode).body[0]["note_path"], "alpha.md") << c.mode;
  }
  // Keyword mode ranks as a search without a model: 1 / (60 + position).
  const auto keyword = with_mode("alpha", "keyword").body;
  ASSERT_EQ(keyword.size(), 2u) << keyword.dump();
  EXPECT_NEAR(keyword[1]["score"].get<double>(), 1.0 / 62, 1e-6);
  EXPECT_EQ(with_mode("alpha", "Keyword").body,
            Json({{"kind", "InvalidArg"},
                  {"message", "unknown search mode 'Keyword': expected 'keyword' or 'hybrid'"},
                  {"retriable", false}}));
}

// A vector stored after the index was built is found by the next search, which takes it into the
// index instead of waiting for a rebuild.
TEST_F(HybridSearchTest, NewVectorsAreSearchedAtOnce) {
  open_vault_of(kNotes);
  embed_all();
  set_threshold("0.9");
  search("zzz split");
  wait_for_index();
  make_nearest("gamma.md", "zzz split");
  EXPECT_EQ(paths("zzz split"), std::vector<std::string>{"gamma.md"});
  std::lock_guard lock(engine_->index_mu);
  const auto stats = engine_->index_cache->keeper->stats();
  EXPECT_EQ(stats.builds, 1u);
  EXPECT_EQ(stats.changes_applied, 1u);
}

// A model that cannot be loaded leaves the search keyword-only, with a warning.
TEST_F(HybridSearchTest, BrokenModelFallsBackToKeywords) {
  open_vault_of(kNotes);
  embed_all();
  const fs::path broken = home_ / "broken";
  fs::create_directories(broken);
  std::ofstream(broken / kModelFileName) << "damaged";
  fs::create_symlink(et::gemma_tokenizer_json(), broken / kTokenizerFileName);
  // The managed engine is the test's; its folder is switched for this search.
  engine_->model_dir = broken;
  engine_->embedder.reset();
  base::log::CaptureLog log;
  EXPECT_EQ(paths("alpha"), (std::vector<std::string>{"alpha.md", "beta.md"}));
  EXPECT_EQ(log.find("vector search: query embed failed", base::log::Level::Warn).size(), 1u);
}

}  // namespace
}  // namespace velloran::app
