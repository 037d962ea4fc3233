/*
 * Checks folder hiding at two levels: FolderFilters alone on plain strings, then the vault_folders
 * and vault_obsidian_config commands on vaults made on disk. The command tests write their files,
 * open the vault and then call, since the commands answer for the open vault. Replies are compared
 * whole, so the order of the folders is tested too. The settings test rewrites app.json while the
 * vault stays open and relies on both commands reading it again at each call.
 */
#include "app/commands/vault_folders.h"

#include <gtest/gtest.h>

#include "app/vault_test_support.h"

namespace velloran::app {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::Answer;
using Folders = std::vector<std::string>;

TEST(FolderFilters, Matching) {
  struct Case {
    std::vector<std::string> filters;
    Folders hidden;
    Folders shown;
  };
  const Case cases[] = {
      {{"Archive"}, {"Archive", "Archive/2023"}, {"Archived", "archive", "x/Archive"}},
      {{"Archive/"}, {"Archive", "Archive/2023"}, {"Archived"}},
      {{"//Archive//"}, {}, {"Archive"}},  // begins and ends with "/": an expression
      {{"/^Daily/"}, {"Daily", "Daily/2024", "Daily Notes"}, {"Notes/Daily"}},
      {{"/[/"}, {}, {"[", "a"}},
      {{"/[/", "a"}, {"a"}, {"b"}},
      {{"/"}, {}, {"a", ""}},
      {{"/Archive"}, {}, {"Archive"}},
      {{"/2\\d{3}/"}, {"Archive/2023"}, {"Archive/20x3"}},
      {{"Files/Attachments/"}, {"Files/Attachments", "Files/Attachments/x"}, {"Files"}},
  };
  for (const auto& c : cases) {
    const FolderFilters filters(c.filters);
    // The failure text prints the first filter, so each case needs at least one.
    for (const auto& f : c.hidden) EXPECT_TRUE(filters.hides(f)) << c.filters[0] << " / " << f;
    for (const auto& f : c.shown) EXPECT_FALSE(filters.hides(f)) << c.filters[0] << " / " << f;
  }
}

class VaultFoldersTest : public testing::VaultAppTest {};

TEST_F(VaultFoldersTest, MarkdownRule) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // "x/" makes an empty folder
    Folders expected;
  };
  // In the byte order case "a b" stands before "a/b", and "\xC3\xA9" comes last because its first
  // byte is above all ASCII. In the case without extension, r holds a file but no Markdown, so
  // nothing is left.
  const Case cases[] = {
      {"attachment folder hidden", {{"notes/a.md", ""}, {"notes/img/p.png", ""}, {"new/", ""}}, {"new", "notes"}},
      {"deep note", {{"x/y/z/deep.md", ""}}, {"x", "x/y", "x/y/z"}},
      {"upper-case extension", {{"r/README.MD", ""}}, {"r"}},
      {"a name without extension", {{"r/.md", ""}}, {}},
      {"only dot folders below", {{"d/.git/config", ""}}, {"d"}},
      {"dot folders", {{".obsidian/app.json", "{}"}, {".trash/x.md", ""}, {"a/.hidden/b.md", ""}}, {"a"}},
      {"root files add nothing", {{"p.png", ""}, {"e/", ""}}, {"e"}},
      {"byte order", {{"b/", ""}, {"a b/", ""}, {"a/", ""}, {"a/b/", ""}, {"\xC3\xA9/", ""}, {"B/", ""}},
       {"B", "a", "a b", "a/b", "b", "\xC3\xA9"}},
      {"markdown long extension", {{"m/n.markdown", ""}, {"t/n.txt", ""}}, {"m"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new vault for each case (v0, v1, ...), so files of one case cannot change the answer of
    // the next.
    const auto root = make_vault("v" + std::to_string(n++));
    for (const auto& [rel, text] : c.files) {
      if (rel.ends_with('/')) {
        fs::create_directories(root / rel);
      } else {
        write(root, rel, text);
      }
    }
    ASSERT_TRUE(open(root));
    const Answer a = call("vault_folders");
    ASSERT_TRUE(a.ok) << a.body.dump();
    EXPECT_EQ(a.body, Json(c.expected));
  }
}

TEST_F(VaultFoldersTest, LinksAreNotFollowed) {
  const auto root = make_vault("v", {{"a/n.md", ""}});
  const auto outside = make_vault("outside", {{"o/n.md", ""}});
  // If the walk followed links, "linked" and "linked/o" would join the answer.
  fs::create_directory_symlink(outside, root / "linked");
  fs::create_symlink(root / "a" / "n.md", root / "a" / "ln.md");
  ASSERT_TRUE(open(root));
  EXPECT_EQ(call("vault_folders").body, Json(Folders{"a"}));
}

TEST_F(VaultFoldersTest, ObsidianFiltersAndAttachmentFolder) {
  // Every folder holds a Markdown file, so the attachment-only rule removes none, and a folder
  // missing from the answer was hidden by the settings.
  const auto root = make_vault("v", {{"Archive/a.md", ""},
                                     {"Archive/2023/b.md", ""},
                                     {"Archived/c.md", ""},
                                     {"Daily Notes/d.md", ""},
                                     {"assets/e.md", ""},
                                     {"assets/img/f.md", ""},
                                     {"notes/g.md", ""}});
  write(root, ".obsidian/app.json",
        R"({"attachmentFolderPath": " assets/img/ ", "userIgnoreFilters": ["Archive", " /^Daily/ ", "/[/", ""],)"
        R"( "newLinkFormat": " Relative ", "useMarkdownLinks": true, "theme": "obsidian"})");
  ASSERT_TRUE(open(root, true));
  // "Archive" hides two folders but not Archived, the expression hides Daily Notes, and the fixed
  // attachment folder hides assets/img. "/[/" does not compile and hides nothing.
  EXPECT_EQ(call("vault_folders").body, Json(Folders{"Archived", "assets", "notes"}));
  // The values come back trimmed, the empty filter is gone and " Relative " is read without regard
  // to case.
  EXPECT_EQ(call("vault_obsidian_config").body, Json({{"attachment_folder_kind", "fixed"},
                                                      {"attachment_folder_path", "assets/img"},
                                                      {"user_ignore_filters", {"Archive", "/^Daily/", "/[/"}},
                                                      {"new_link_format", "relative"},
                                                      {"use_markdown_links", true}}));

  // A file that cannot be read as settings counts as absent in both commands.
  const Json defaults = {{"attachment_folder_kind", "root"},
                         {"attachment_folder_path", ""},
                         {"user_ignore_filters", Json::array()},
                         {"new_link_format", "shortest"},
                         {"use_markdown_links", false}};
  const Folders all = {"Archive", "Archive/2023", "Archived", "Daily Notes", "assets", "assets/img", "notes"};
  // In turn: JSON that breaks off, a byte order mark before the object, a filter list of the wrong
  // type, and a key given twice. One bad value discards the whole file, not just that setting.
  for (const char* text : {"{", "\xEF\xBB\xBF{}", R"({"userIgnoreFilters": "Archive"})", R"({"a": 1, "a": 2})"}) {
    write(root, ".obsidian/app.json", text);
    EXPECT_EQ(call("vault_obsidian_config").body, defaults) << text;
    EXPECT_EQ(call("vault_folders").body, Json(all)) << text;
  }
  fs::remove(root / ".obsidian" / "app.json");
  // A folder in place of the file makes the read itself fail, before there is any text to parse.
  fs::create_directory(root / ".obsidian" / "app.json");
  EXPECT_EQ(call("vault_obsidian_config").body, defaults);
}

}  // namespace
}  // namespace velloran::app
