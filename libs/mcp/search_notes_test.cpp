#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // argument records named by their set fields only

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/db/test_support.h"
#include "core/embed_index.h"
#include "core/fts.h"
#include "embed/test_peers.h"
#include "mcp/testing/tool_fixture.h"

namespace velloran::mcp {
namespace {

using testing::ToolFixture;

class SearchNotesTest : public ToolFixture {
 protected:
  void SetUp() override {
    ToolFixture::SetUp();
    const struct {
      const char* id;
      const char* path;
      const char* title;
      std::int64_t updated;
      int locked;
      const char* body;  // full-text body; nullptr: no full-text row
    } notes[] = {
        {"01A", "a.md", "Alpha", 3000, 0, "hello there"},
        {"01B", "notes/b.md", "Hush plans", 2000, 0, nullptr},
        {"01C", "notes/c.md", "Gamma", 1000, 0, "hello again hello"},
        {"01L", "secret.md", "Secret", 4000, 1, "hush hush"},
        {"01F", "private/x.md", "Sealed", 5000, 0, "hush"},
    };
    int rowid = 1;
    for (const auto& n : notes) {
      note(n.id, n.path, n.title, std::nullopt, n.updated, n.locked);
      sql_exec("INSERT INTO chunks (id, note_id, chunk_idx, chunk_type, content_hash, content_preview, start_line, "
               "end_line, start_byte, end_byte) VALUES (?, ?, 0, 'p', ?, ?, 0, 0, 0, 0)",
               std::string("k") + n.id, n.id, std::string("h") + n.id, std::string("preview of ") + n.title);
      if (n.body) {
        sql_exec("INSERT INTO notes_fts_map (rowid, note_id) VALUES (?, ?)", rowid, n.id);
        sql_exec("INSERT INTO notes_fts (rowid, title, body, tags) VALUES (?, ?, ?, '')", rowid, n.title, n.body);
        ++rowid;
      }
    }
    sql_exec("INSERT INTO folder_locks (path, locked_at) VALUES ('private', 0)");
    sql_exec("INSERT INTO tags (note_id, tag) VALUES ('01C', 'project'), ('01L', 'project')");
  }
  // Installs the tiny model (and with it the kept vector index) and sets `q` to its embedding of
  // the query "hello".
  void use_tiny_model(std::vector<float>& q) {
    namespace et = embed::testing;
    VELLORAN_REQUIRE_FIXTURE(et::tiny_model("ok"));
    VELLORAN_REQUIRE_FIXTURE(et::gemma_tokenizer_json());
    auto e = embed::load_embedder(et::tiny_model("ok"), et::gemma_tokenizer_json());
    ASSERT_TRUE(e) << e.error().to_string();
    auto embedded = embed::embed_one(*e, "hello", true);
    ASSERT_TRUE(embedded);
    q = embedded->front();
    server_->semantic = std::make_unique<McpServer::Semantic>(std::move(*e), *server_->pool);
  }
  std::string summary(const SearchArgs& args) {
    const Json r = json_of(search_notes(server_, args));
    std::string out = r.at("mode").get<std::string>() + "/" + r.at("sort").get<std::string>() + ":";
    for (const auto& n : r.at("results")) {
      out += " " + n.at("path").get<std::string>();
      if (n.contains("snippet")) out += "[" + n.at("snippet").get<std::string>() + "]";
    }
    return out;
  }
};

TEST_F(SearchNotesTest, FiltersRankingAndSorting) {
  const std::pair<SearchArgs, std::string> cases[] = {
      {{}, "filter/updated_desc: a.md notes/b.md notes/c.md"},
      {{.query = "   ", .limit = 1}, "filter/updated_desc: a.md"},
      {{.query = "hello", .mode = "semantic"}, "keyword/relevance: notes/c.md[preview of Gamma] a.md[preview of Alpha]"},
      {{.query = "hello", .sort = "Title"}, "keyword/title: a.md[preview of Alpha] notes/c.md[preview of Gamma]"},
      {{.query = "hello", .sort = " title"}, "keyword/ title: notes/c.md[preview of Gamma] a.md[preview of Alpha]"},
      {{.tag = "#project"}, "filter/updated_desc: notes/c.md"},
      {{.folder = "/notes/", .sort = "path"}, "filter/path: notes/b.md notes/c.md"},
      {{.query = "hello", .folder = "notes"}, "keyword/relevance: notes/c.md[preview of Gamma]"},
      {{.offset = 5000}, "filter/updated_desc:"},
      // A later page, and a page of a sorted list, show their own hits' snippets.
      {{.query = "hello", .offset = 1}, "keyword/relevance: a.md[preview of Alpha]"},
      {{.query = "hello", .sort = "title", .limit = 1, .offset = 1}, "keyword/title: notes/c.md[preview of Gamma]"},
      {{.query = "hello", .sort = "updated_desc", .limit = 1}, "keyword/updated_desc: a.md[preview of Alpha]"},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(summary(args), want);
}

// "hush" is in the full-text index only for locked notes: the search behaves as if they did not
// exist, so the substring fallback runs and finds the unlocked note by its title.
TEST_F(SearchNotesTest, LockedHitsNeitherCountNorShow) {
  EXPECT_EQ(summary({.query = "hush"}), "keyword/relevance: notes/b.md[preview of Hush plans]");
  EXPECT_EQ(summary({.query = "Secret"}), "keyword/relevance:");
  EXPECT_EQ(summary({.tag = "project", .sort = "updated_desc"}), "filter/updated_desc: notes/c.md");
}

// min_links counts what backlink_count shows: links from a locked note, or from one under a
// locked folder, count for neither.
TEST_F(SearchNotesTest, MinLinksCountsOnlyLinksFromUnlockedNotes) {
  sql_exec("INSERT INTO links (source_id, target_id, target_text, link_type) VALUES "
           "('01L', '01A', 'a', 'wikilink'), ('01F', '01B', 'b', 'wikilink'), ('01C', '01B', 'b', 'wikilink'), "
           "('01A', '01B', 'b', 'wikilink')");
  const std::pair<SearchArgs, std::string> cases[] = {
      {{.min_links = 1, .sort = "path"}, "filter/path: notes/b.md"},
      {{.min_links = 2, .sort = "path"}, "filter/path: notes/b.md"},
      {{.min_links = 3, .sort = "path"}, "filter/path:"},
      {{.min_links = 0, .sort = "path"}, "filter/path: a.md notes/b.md notes/c.md"},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(summary(args), want) << *args.min_links;
  const Json b = json_of(search_notes(server_, {.min_links = 2}));
  EXPECT_EQ(b.at("results").at(0).at("backlink_count"), 2);
}

// The full-text index holds CJK text as pairs, so a one-character query matches there only the
// note where that character stands alone; the others that hold it are found as substrings.
TEST_F(SearchNotesTest, OneCjkCharacterFindsEveryNoteThatHoldsIt) {
  const struct {
    const char* id;
    const char* path;
    std::int64_t updated;
    int locked;
    const char* body;
  } notes[] = {
      {"01K1", "k/alone.md", 100, 0, "鍵"},
      {"01K2", "k/copy.md", 300, 0, "合鍵を作る"},
      {"01K3", "piano.md", 200, 0, "鍵盤楽器"},
      {"01K4", "k/other.md", 400, 0, "無関係"},
      {"01K5", "k/locked.md", 500, 1, "秘密の鍵"},
  };
  int rowid = 100;
  for (const auto& n : notes) {
    note(n.id, n.path, std::nullopt, std::nullopt, n.updated, n.locked);
    sql_exec("INSERT INTO chunks (id, note_id, chunk_idx, chunk_type, content_hash, content_preview, start_line, "
             "end_line, start_byte, end_byte) VALUES (?, ?, 0, 'p', ?, ?, 0, 0, 0, 0)",
             std::string("k") + n.id, n.id, std::string("h") + n.id, n.body);
    sql_exec("INSERT INTO chunk_embeddings (content_hash, text, model_version, updated_at) VALUES (?, ?, 'm', 0)",
             std::string("h") + n.id, n.body);
    sql_exec("INSERT INTO notes_fts_map (rowid, note_id) VALUES (?, ?)", rowid, n.id);
    sql_exec("INSERT INTO notes_fts (rowid, title, body, tags) VALUES (?, '', ?, '')", rowid, core::prepare_fts_text(n.body));
    ++rowid;
  }
  const std::pair<SearchArgs, std::string> cases[] = {
      // Ranked by the full-text index alone, the shorter text first.
      {{.query = "鍵", .mode = "keyword"}, "keyword/relevance: k/alone.md[鍵] piano.md[鍵盤楽器] k/copy.md[合鍵を作る]"},
      {{.query = "鍵", .mode = "keyword", .folder = "k"}, "keyword/relevance: k/alone.md[鍵] k/copy.md[合鍵を作る]"},
      {{.query = "鍵盤", .mode = "keyword"}, "keyword/relevance: piano.md[鍵盤楽器]"},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(summary(args), want) << args.query.value_or("");
}

// With the tiny model the query "hello" embeds to some unit vector q; a.md and the locked note
// store q itself (score 1), c.md stores -q (below any threshold).
TEST_F(SearchNotesTest, SemanticAndHybridRankingWithStoredVectors) {
  std::vector<float> q;
  use_tiny_model(q);
  if (HasFatalFailure() || IsSkipped()) return;
  std::vector<float> neg = q;
  for (float& x : neg) x = -x;
  for (const auto& [id, vec] : {std::pair{"01A", q}, {"01C", neg}, {"01L", q}}) {
    sql_exec("INSERT INTO chunk_embeddings (content_hash, text, model_version, status, dim, vec, updated_at) "
             "VALUES (?, ?, 'm', 'active', ?, ?, 1)",
             std::string("h") + id, std::string("full text of ") + id, static_cast<std::int64_t>(vec.size()),
             core::encode_vector(vec));
  }
  sql_exec("UPDATE chunks SET heading_path = ''");
  server_->semantic->index.start_build();
  server_->semantic->index.wait_idle();
  const std::pair<SearchArgs, std::string> cases[] = {
      {{.query = "hello", .mode = "semantic"}, "semantic/relevance: a.md[full text of 01A]"},
      {{.query = "hello"}, "hybrid/relevance: a.md[preview of Alpha] notes/c.md[preview of Gamma]"},
      {{.query = "hello", .offset = 1}, "hybrid/relevance: notes/c.md[preview of Gamma]"},
      {{.query = "hello", .mode = "Semantic ", .folder = "notes"}, "semantic/relevance:"},
      {{.query = "hello", .mode = "semantic", .min_words = 0, .sort = "title"},
       "semantic/title: a.md[full text of 01A]"},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(summary(args), want);
  EXPECT_EQ(server_->semantic->index.stats().unanswered, 0u) << "every unfiltered search went through the index";
}

// 60 chunks of a locked note and 60 of notes/c.md lie nearer to the query than a.md's only chunk.
// The list is still as long as asked: locked chunks and further chunks of a listed note take no
// place among the nearest ones.
TEST_F(SearchNotesTest, LockedAndRepeatedChunksDoNotShortenTheSemanticList) {
  std::vector<float> q;
  use_tiny_model(q);
  if (HasFatalFailure() || IsSkipped()) return;
  const auto unit = [](std::vector<float> v) {
    embed::normalize_embedding(v.data(), v.size());
    return v;
  };
  // The unit vector at similarity `score` to q, turned towards the given axis. Each note's chunks
  // lie on one arc away from q, so that the graph of the vector index links them in a chain.
  const auto towards = [&](std::size_t axis, float score) {
    std::vector<float> across(q.size());
    across[axis] = 1.0F;
    for (std::size_t i = 0; i < q.size(); ++i) across[i] -= q[axis] * q[i];
    across = unit(std::move(across));
    std::vector<float> v(q.size());
    const float rest = std::sqrt(1.0F - score * score);
    for (std::size_t i = 0; i < q.size(); ++i) v[i] = score * q[i] + rest * across[i];
    return unit(std::move(v));
  };
  const auto store = [&](const std::string& note_id, const std::string& hash, int idx, const std::vector<float>& v) {
    sql_exec("INSERT INTO chunks (id, note_id, chunk_idx, chunk_type, content_hash, content_preview, heading_path, "
             "start_line, end_line, start_byte, end_byte) VALUES (?, ?, ?, 'p', ?, 'p', '', 0, 0, 0, 0)",
             "k" + hash, note_id, idx, hash);
    sql_exec("INSERT INTO chunk_embeddings (content_hash, text, model_version, status, dim, vec, updated_at) "
             "VALUES (?, ?, 'm', 'active', ?, ?, 1)",
             hash, "text " + hash, static_cast<std::int64_t>(v.size()), core::encode_vector(v));
  };
  for (int i = 0; i < 60; ++i) {
    const float score = 0.99F - 0.001F * static_cast<float>(i);
    store("01L", fmt::format("01L-{}", i), i + 1, towards(1, score));
    store("01C", fmt::format("01C-{}", i), i + 1, towards(2, score));
  }
  store("01A", "01A-0", 1, towards(3, 0.9F));
  const auto paths = [&](const SearchArgs& args) {
    const Json r = json_of(search_notes(server_, args));
    std::string out;
    for (const auto& n : r.at("results")) out += n.at("path").get<std::string>() + " ";
    return out;
  };
  // The first search finds no index and scores the stored vectors; the others use the index.
  auto& keeper = server_->semantic->index;
  EXPECT_EQ(paths({.query = "hello", .mode = "semantic", .limit = 2}), "notes/c.md a.md ");
  EXPECT_EQ(keeper.stats().unanswered, 1u);
  keeper.wait_idle();
  EXPECT_EQ(paths({.query = "hello", .mode = "semantic", .limit = 2}), "notes/c.md a.md ");
  EXPECT_EQ(paths({.query = "hello", .mode = "semantic", .limit = 1}), "notes/c.md ");
  EXPECT_EQ(keeper.stats().unanswered, 1u);
  EXPECT_EQ(keeper.stats().builds, 1u);
}

// The first search finds no index yet and answers from the stored vectors while the index is
// built in the background. Afterwards a vector stored by a write is found by the very next
// search, which adds it to the index itself: no second build.
TEST_F(SearchNotesTest, SearchRightAfterAVectorChangeFindsItWithoutARebuild) {
  std::vector<float> q;
  use_tiny_model(q);
  if (HasFatalFailure() || IsSkipped()) return;
  std::vector<float> neg = q;
  for (float& x : neg) x = -x;
  sql_exec("INSERT INTO chunk_embeddings (content_hash, text, model_version, status, dim, vec, updated_at) "
           "VALUES ('h01A', 'full text of 01A', 'm', 'active', ?, ?, 1)",
           static_cast<std::int64_t>(neg.size()), core::encode_vector(neg));
  sql_exec("INSERT INTO chunk_embeddings (content_hash, text, model_version, status, updated_at) "
           "VALUES ('h01C', 'full text of 01C', 'm', 'pending', 1)");
  sql_exec("UPDATE chunks SET heading_path = ''");
  auto& keeper = server_->semantic->index;

  EXPECT_EQ(summary({.query = "hello", .mode = "semantic"}), "semantic/relevance:");
  keeper.wait_idle();
  ASSERT_EQ(keeper.stats().builds, 1u);

  ASSERT_TRUE(core::store_embedding(*server_->pool, "h01C", q));
  EXPECT_EQ(summary({.query = "hello", .mode = "semantic"}), "semantic/relevance: notes/c.md[full text of 01C]");
  const auto stats = keeper.stats();
  EXPECT_EQ(stats.builds, 1u);
  EXPECT_EQ(stats.changes_applied, 1u);
  EXPECT_EQ(stats.points_added, 1u);
  EXPECT_EQ(stats.unanswered, 1u) << "only the search before the build";
}

// The lists a search reads rows by (hits, their notes, their sections) are looked up through the
// indexes that hold those values, never by walking every alive note or chunk.
TEST_F(SearchNotesTest, ListLookupsOfASearchWalkNoTable) {
  std::vector<float> q;
  use_tiny_model(q);
  if (HasFatalFailure() || IsSkipped()) return;
  for (const char* id : {"01A", "01C"}) {
    sql_exec("INSERT INTO chunk_embeddings (content_hash, text, model_version, status, dim, vec, updated_at) "
             "VALUES (?, ?, 'm', 'active', ?, ?, 1)",
             std::string("h") + id, std::string("full text of ") + id, static_cast<std::int64_t>(q.size()),
             core::encode_vector(q));
  }
  sql_exec("UPDATE chunks SET heading_path = ''");
  server_->semantic->index.start_build();
  server_->semantic->index.wait_idle();

  core::testing::StatementLog log(*server_->pool);
  EXPECT_EQ(summary({.query = "hello", .mode = "keyword"}),
            "keyword/relevance: notes/c.md[preview of Gamma] a.md[preview of Alpha]");
  // Two notes with the same vector: either may come first.
  EXPECT_EQ(json_of(search_notes(server_, {.query = "hello", .mode = "semantic"})).at("count"), 2);
  auto conn = server_->pool->acquire();
  ASSERT_TRUE(conn);
  const auto plans = core::testing::list_lookup_plans(**conn, log.statements());
  EXPECT_GE(plans.lookups, 4u) << "live notes, previews, sections and summaries of the hits";
  EXPECT_EQ(plans.walks, std::vector<std::string>());
}

}  // namespace
}  // namespace velloran::mcp
