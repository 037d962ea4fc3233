#include "core/graph.h"

#include <gtest/gtest.h>

#include <set>

#include "core/db/test_support.h"

namespace velloran::core {
namespace {

class GraphTest : public testing::MigratedDbTest {
 protected:
  void exec(const std::string& sql) {
    auto conn = pool_->acquire();
    ASSERT_TRUE(conn);
    auto r = (*conn)->execute_batch(sql);
    ASSERT_TRUE(r) << r.error().to_string();
  }
  GraphData load() {
    auto g = load_graph_data(*pool_);
    EXPECT_TRUE(g) << g.error().to_string();
    return g ? *g : GraphData{};
  }
};

TEST_F(GraphTest, EmptyIndex) { EXPECT_EQ(load(), GraphData{}); }

// One index with what the graph must get right: self-links, embeds, unresolved links, two link
// texts for one target, links from and to notes in the trash, odd tags, untitled notes and
// byte order of paths.
TEST_F(GraphTest, NodesAndEdges) {
  exec(R"(
    INSERT INTO notes (id, path, title, content_hash, deleted_at) VALUES
      ('a', 'a.md', 'A', 'h', NULL),
      ('b', 'B.md', NULL, 'h', NULL),
      ('c', 'c/z.md', 'C', 'h', NULL),
      ('t', 'trash.md', 'T', 'h', 1700000000000),
      ('e', 'é.md', 'E', 'h', NULL);
    INSERT INTO tags (note_id, tag) VALUES
      ('a', ' spaced '), ('a', '   '), ('a', 'x,y'), ('a', 'plain'),
      ('c', 'only'), ('t', 'gone');
    INSERT INTO links (source_id, target_id, target_text, link_type) VALUES
      ('a', 'a', 'A', 'wikilink'),
      ('a', 'b', 'B', 'wikilink'),
      ('a', 'b', 'b.md', 'wikilink'),
      ('a', 'c', 'C', 'embed'),
      ('a', NULL, 'missing', 'wikilink'),
      ('c', 't', 'trash', 'wikilink'),
      ('ghost', 'e', 'E', 'wikilink');
  )");
  const GraphData g = load();

  ASSERT_EQ(g.node_count(), 4u);
  EXPECT_EQ(std::vector(g.ids.begin(), g.ids.begin() + 4), (std::vector<std::string>{"b", "a", "c", "e"}))
      << "live notes by path bytes, trash left out";
  EXPECT_EQ(std::set(g.ids.begin() + 4, g.ids.end()), (std::set<std::string>{"t", "ghost"}))
      << "then, once each, the ends of edges that are no live note";
  ASSERT_EQ(g.tags.size(), 4u);
  ASSERT_EQ(g.weights.size(), 4u);

  struct Expected {
    const char* id;
    const char* title;
    std::vector<std::string> tags;  // as a set: the database chooses the concatenation order
    std::uint32_t weight;
  };
  const Expected expected[] = {
      {"a", "A", {"plain", "spaced", "x", "y"}, 4},  // self-link once, two texts to b, the embed
      {"b", "", {}, 2},
      {"c", "C", {"only"}, 2},  // embed in, wikilink out to the trash
      {"e", "E", {}, 1},        // from a source that is no live note
  };
  for (const auto& e : expected) {
    const auto at = static_cast<std::size_t>(std::find(g.ids.begin(), g.ids.end(), e.id) - g.ids.begin());
    ASSERT_LT(at, g.node_count()) << e.id;
    EXPECT_EQ(g.titles[at], e.title) << e.id;
    auto tags = g.tags[at];
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, e.tags) << e.id;
    EXPECT_EQ(g.weights[at], e.weight) << e.id;
  }

  ASSERT_EQ(g.edges.size() % 2, 0u);
  std::vector<std::pair<std::string, std::string>> edges;
  for (std::size_t i = 0; i < g.edges.size(); i += 2) {
    ASSERT_LT(g.edges[i + 1], g.ids.size());
    edges.emplace_back(g.ids.at(g.edges[i]), g.ids.at(g.edges[i + 1]));
  }
  std::sort(edges.begin(), edges.end());
  EXPECT_EQ(edges, (std::vector<std::pair<std::string, std::string>>{
                       {"a", "a"}, {"a", "b"}, {"a", "b"}, {"c", "t"}, {"ghost", "e"}}));
}

TEST_F(GraphTest, DatabaseFailures) {
  exec("INSERT INTO notes (id, path, title, content_hash) VALUES ('a', 'a.md', CAST(X'FF' AS TEXT), 'h');");
  auto bad_text = load_graph_data(*pool_);
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error().kind, VaultError::Kind::Sql);

  exec("DELETE FROM notes; DROP TABLE links;");
  auto no_table = load_graph_data(*pool_);
  ASSERT_FALSE(no_table);
  EXPECT_TRUE(no_table.error().to_string().starts_with("sqlite error: ")) << no_table.error().to_string();

  pool_->close();
  EXPECT_FALSE(load_graph_data(*pool_));
}

}  // namespace
}  // namespace velloran::core
