// Link resolution by name: the look-ups of one link text, and the re-resolution of the links that
// may name a note after it changed. Both go through indexes, and must find exactly what reading
// every note and every link would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/indexer.h"
#include "core/indexer_test_support.h"

namespace velloran::core {
namespace {

using testing::IndexedVault;

std::string path_of(IndexedVault& v, const std::optional<std::string>& id) {
  if (!id) return "-";
  auto conn = v.pool->acquire();
  auto r = (*conn)->query_one<std::string>("SELECT path FROM notes WHERE id = ?", *id);
  return r ? *r : "?";
}

TEST(LinkResolution, OneTextFindsTheNoteItNames) {
  IndexedVault v;
  for (const char* p : {"Plan.md", "a/Dup.md", "b/c/Dup.md", "zz/Tie.md", "ab/Tie.md", "dir/Mixed.md",
                        "x/Folder/Deep.md", "100%_done.md", "Sheet.markdown", "Été.md", "gone/Old.md"}) {
    v.write(p, "text\n");
  }
  v.write("fm.md", "---\nid: fm-id\naliases: [Other Name]\n---\nbody\n");
  ASSERT_TRUE(full_scan(v.root, *v.pool));
  v.exec("UPDATE notes SET deleted_at = 1 WHERE path = 'gone/Old.md'");

  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"Plan", "Plan.md"},
      {"Plan.md", "Plan.md"},
      {" Plan #Goals", "Plan.md"},
      {"plan^block", "Plan.md"},               // the file name, ASCII case aside
      {"Dup", "a/Dup.md"},                     // the shorter of two paths
      {"Tie", "ab/Tie.md"},                    // same length: the smaller in byte order
      {"c/Dup", "b/c/Dup.md"},                 // a key with folders matches the path's last folders
      {"Folder/Deep", "x/Folder/Deep.md"},
      {"older/Deep", "-"},
      {"MIXED", "dir/Mixed.md"},
      {"100%_done", "100%_done.md"},           // pattern characters in the name are plain text
      {"100%xdone", "-"},
      {"1", "-"},
      {"sheet", "Sheet.markdown"},
      {"Été", "Été.md"},
      {"été", "-"},                            // only ASCII letters fold
      {"fm-id", "fm.md"},
      {"other name", "fm.md"},
      {"Old", "-"},                            // a deleted note is no target
      {"#Local", "-"},
      {"", "-"},
  };
  auto conn = v.pool->acquire();
  for (const auto& c : cases) {
    auto id = resolve_link_target(**conn, c.text);
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_EQ(path_of(v, *id), c.want) << "[[" << c.text << "]]";
  }
}

TEST(LinkResolution, RelinkGivesANewNameItsDanglingLinksAndNoOthers) {
  IndexedVault v;
  v.write("Hub.md", "hub\n");
  v.write("src.md",
          "[[hub alias]] [[HUB ALIAS#Part]] [[Hub Alias^b1]] [[Hub Aliasx]] [[Hub Alias$]] [[Hub Alias_]] "
          "[[Hub Alia]] [[hub alias #x]]\n");
  ASSERT_TRUE(full_scan(v.root, *v.pool));
  v.write("Hub.md", "---\naliases: [Hub Alias]\n---\nhub\n");
  auto updated = index_vault_path(v.root, "Hub.md", *v.pool, {});
  ASSERT_TRUE(updated) << updated.error().to_string();
  ASSERT_EQ(updated->kind, UpsertOutcome::Kind::Updated);

  auto conn = v.pool->acquire();
  auto rows = (*conn)->query<std::string, std::string>(
      "SELECT l.target_text, ifnull(t.path, '-') FROM links l LEFT JOIN notes t ON t.id = l.target_id "
      "ORDER BY l.target_text");
  ASSERT_TRUE(rows);
  const std::vector<std::tuple<std::string, std::string>> want = {
      {"HUB ALIAS#Part", "Hub.md"}, {"Hub Alia", "-"},         {"Hub Alias$", "-"},
      {"Hub Alias^b1", "Hub.md"},   {"Hub Alias_", "-"},       {"Hub Aliasx", "-"},
      {"hub alias", "Hub.md"},      {"hub alias #x", "-"},  // a space before the suffix: found by the next full pass
  };
  EXPECT_EQ(*rows, want);
}

}  // namespace
}  // namespace velloran::core
