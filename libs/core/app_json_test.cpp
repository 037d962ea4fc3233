/*
 * Pins how app.json text becomes settings, from the folder rule alone, through whole documents and
 * rejected ones, to files on disk. The tables compare complete values with the defaulted
 * operator==, so a row also proves that the fields it does not mention kept their defaults. The
 * config helper builds those expected values. The file test changes one temporary vault step by
 * step, so its statements depend on their order.
 */
#include "core/app_json.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_dir.h"

namespace velloran::core {
namespace {

using Kind = AttachmentFolderRule::Kind;

TEST(AppJson, AttachmentFolderRule) {
  struct Case {
    const char* value;
    AttachmentFolderRule rule;
  };
  // Rows differ in small steps around the special cases: blanks are trimmed before the value is
  // judged, outer slashes are dropped, and a backslash is an ordinary character, not a separator.
  const Case cases[] = {
      {"", {Kind::Root, ""}},
      {"   ", {Kind::Root, ""}},
      {"/", {Kind::Root, ""}},
      {".", {Kind::SameAsNote, ""}},
      {"./", {Kind::SameAsNote, ""}},
      {".//", {Kind::SameAsNote, ""}},
      {"./assets/", {Kind::SubfolderOfNote, "assets"}},
      {"./a/b", {Kind::SubfolderOfNote, "a/b"}},
      {"/Attachments/", {Kind::Fixed, "Attachments"}},
      {"  files  ", {Kind::Fixed, "files"}},
      {" Files/Attachments/ ", {Kind::Fixed, "Files/Attachments"}},
      {"//", {Kind::Fixed, ""}},
      {"a\\b", {Kind::Fixed, "a\\b"}},
      {"my files", {Kind::Fixed, "my files"}},
  };
  // The value is printed in quotes so that a failing blank row can be told from an empty one.
  for (const auto& c : cases) EXPECT_EQ(parse_attachment_folder(c.value), c.rule) << '"' << c.value << '"';
}

// Called without arguments it equals a default ObsidianAppConfig, which is what "{}" must parse
// to.
ObsidianAppConfig config(AttachmentFolderRule rule = {}, std::vector<std::string> filters = {},
                         NewLinkFormat format = NewLinkFormat::Shortest, bool markdown_links = false) {
  ObsidianAppConfig c;
  c.attachment_folder = std::move(rule);
  c.user_ignore_filters = std::move(filters);
  c.new_link_format = format;
  c.use_markdown_links = markdown_links;
  return c;
}

TEST(AppJson, Settings) {
  struct Case {
    const char* text;
    ObsidianAppConfig config;
  };
  const Case cases[] = {
      {"{}", config()},
      {R"({"attachmentFolderPath": null, "useMarkdownLinks": null, "newLinkFormat": null, "userIgnoreFilters": null})",
       config()},
      {R"({"userIgnoreFilters": [" drafts/ ", "", "   ", "x"]})", config({}, {"drafts/", "x"})},
      {R"({"newLinkFormat": "Relative"})", config({}, {}, NewLinkFormat::Relative)},
      {R"({"newLinkFormat": " ABSOLUTE "})", config({}, {}, NewLinkFormat::Absolute)},
      {R"({"newLinkFormat": "markdown"})", config()},
      {R"({"newLinkFormat": ""})", config()},
      {R"({"useMarkdownLinks": true, "vimMode": true, "nested": {"k": 1}})", config({}, {}, NewLinkFormat::Shortest, true)},
      {" {\"attachmentFolderPath\": \"./img\"} \n", config({Kind::SubfolderOfNote, "img"})},
  };
  for (const auto& c : cases) {
    auto r = parse_app_json(c.text);
    // ASSERT ends the test here on an error, since the next line reads the value out of the
    // result.
    ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.config) << c.text;
  }
}

TEST(AppJson, ParseErrors) {
  // The list mixes text that is not one strict JSON object, such as a byte order mark, trailing
  // text or a repeated key, with valid objects whose known key has the wrong type. The string
  // "true" is not accepted as a boolean.
  for (const char* text : {"", "{", "\xEF\xBB\xBF{}", "[]", "{} x", R"({"useMarkdownLinks": true, "useMarkdownLinks": false})",
                           R"({"userIgnoreFilters": "x"})", R"({"userIgnoreFilters": [1]})", R"({"useMarkdownLinks": "true"})",
                           R"({"attachmentFolderPath": 5})", R"({"newLinkFormat": false})"}) {
    auto r = parse_app_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, VaultError::Kind::InvalidVault) << text;
    // The part up to "invalid: " comes from VaultError::to_string, and "app.json: " is put in by
    // parse_error; both are checked as one prefix.
    EXPECT_TRUE(r.error().to_string().starts_with("vault path is invalid: app.json: ")) << r.error().to_string();
  }
}

TEST(AppJson, File) {
  base::testing::TempDir vault;
  EXPECT_EQ(read_app_json(vault.path()).value(), std::nullopt) << "no .obsidian";
  // Creates a folder named app.json, which stat finds but which is not a regular file.
  std::filesystem::create_directories(vault / ".obsidian" / "app.json");
  EXPECT_EQ(read_app_json(vault.path()).value(), std::nullopt) << "a folder in its place";
  // The folder has to go first, because a stream cannot open a directory for writing.
  std::filesystem::remove(vault / ".obsidian" / "app.json");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is read back.
  std::ofstream(vault / ".obsidian" / "app.json") << R"({"attachmentFolderPath": "att"})";
  EXPECT_EQ(read_app_json(vault.path()).value(), config({Kind::Fixed, "att"}));
  // Opening for output truncates, so the file now holds just the broken text and parsing it must
  // fail.
  std::ofstream(vault / ".obsidian" / "app.json") << "{";
  EXPECT_FALSE(read_app_json(vault.path()));
}

}  // namespace
}  // namespace velloran::core
