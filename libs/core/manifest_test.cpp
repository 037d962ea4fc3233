/*
 * Checks the manifest through real files in temporary folders. Most tests compare the exact text,
 * which pins key order, escaping and the omission of unset keys, and others read a file back or
 * feed in text written by hand. Mounting is tried on a missing file, a valid one, one of another
 * version and malformed ones. The last test has Python's TOML parser read the output, so writer
 * and reader cannot merely agree on the same mistake.
 */
#include "core/manifest.h"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "core/text_file.h"

namespace velloran::core {
namespace {

using base::testing::TempDir;

std::string file_text(const std::filesystem::path& p) { return read_text_file(p).value(); }

TEST(Manifest, FirstMountWritesTheFourRequiredKeysOnly) {
  TempDir dir;
  // With no file to read, both times take the value passed in.
  ASSERT_TRUE(mount_workspace(dir.path(), "/home/me/Notes", 1700000000000));
  EXPECT_EQ(file_text(dir / "workspace.toml"),
            "schema_version = 1\n"
            "vault_path = \"/home/me/Notes\"\n"
            "created_at = 1700000000000\n"
            "last_mounted_at = 1700000000000\n");
}

TEST(Manifest, LaterMountKeepsCreationTimeAnswerAndAppearance) {
  TempDir dir;
  // The accent colour is left unset between two set fields, so the expected text shows that its
  // line is dropped without a gap. The path and the second time are the only values the mount
  // should change.
  Manifest m{1, "/old", 100, 100, "imported", AppearanceSettings{"dark", std::nullopt, 16.0, "Minimal"}};
  ASSERT_TRUE(write_manifest(dir.path(), m));
  ASSERT_TRUE(mount_workspace(dir.path(), "/new", 200));
  EXPECT_EQ(file_text(dir / "workspace.toml"),
            "schema_version = 1\n"
            "vault_path = \"/new\"\n"
            "created_at = 100\n"
            "last_mounted_at = 200\n"
            "obsidian_import = \"imported\"\n"
            "\n"
            "[appearance]\n"
            "theme_mode = \"dark\"\n"
            "base_font_size = 16.0\n"
            "css_theme = \"Minimal\"\n");
}

TEST(Manifest, EmptyAppearanceIsABareTableThatReadsBackPresent) {
  TempDir dir;
  // The path holds a backslash and quotes, both of which must be escaped in TOML. The expected
  // text below escapes them once more for C++.
  Manifest m{1, "C:\\Notes \"x\"", 1, 2, std::nullopt, AppearanceSettings{}};
  ASSERT_TRUE(write_manifest(dir.path(), m));
  EXPECT_EQ(file_text(dir / "workspace.toml"),
            "schema_version = 1\nvault_path = \"C:\\\\Notes \\\"x\\\"\"\ncreated_at = 1\nlast_mounted_at = 2\n"
            "\n[appearance]\n");
  auto back = read_manifest(dir.path());
  ASSERT_TRUE(back);
  // The comparison covers the optional itself, so an appearance lost on the way back would fail
  // even though none of its fields is set.
  EXPECT_EQ(*back, m);
}

TEST(Manifest, OtherSchemaVersionIsNeverOverwritten) {
  TempDir dir;
  const std::string v2 = "schema_version = 2\nvault_path = \"/v\"\ncreated_at = 1\nlast_mounted_at = 1\n";
  // Written as plain text, because write_manifest refuses version 2.
  ASSERT_TRUE(write_whole_file(dir / "workspace.toml", v2));
  auto r = mount_workspace(dir.path(), "/v", 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "workspace manifest schema mismatch: got 2, expected 1");
  EXPECT_EQ(file_text(dir / "workspace.toml"), v2);
  // Reading accepts the other version and reports it. It is the write that refuses, even when the
  // manifest is unchanged.
  auto read = read_manifest(dir.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->schema_version, 2u);
  Manifest m = *read;
  EXPECT_EQ(write_manifest(dir.path(), m).error().kind, VaultError::Kind::SchemaMismatch);
}

TEST(Manifest, ReadRejectsWrongShapesAndMountReplacesThem) {
  // message_part is the piece of the error that tells one failure from another. The first two
  // texts lie just outside the u32 range on either side: -1, and 4294967296, one above the largest
  // value.
  struct Case {
    std::string text;
    std::string message_part;
  } cases[] = {
      {"schema_version = -1\nvault_path = \"/v\"\ncreated_at = 1\nlast_mounted_at = 1\n", "expected u32"},
      {"schema_version = 4294967296\nvault_path = \"/v\"\ncreated_at = 1\nlast_mounted_at = 1\n", "expected u32"},
      {"schema_version = 1\nvault_path = \"/v\"\ncreated_at = \"1\"\nlast_mounted_at = 1\n", "expected i64"},
      {"schema_version = 1\nvault_path = \"/v\"\ncreated_at = 1.5\nlast_mounted_at = 1\n", "expected i64"},
      {"schema_version = 1\nvault_path = \"/v\"\nlast_mounted_at = 1\n", "missing field `created_at`"},
      {"schema_version = 1\nvault_path = \"/v\"\ncreated_at = 1\nlast_mounted_at = 1\nappearance = \"dark\"\n",
       "expected struct AppearanceSettings"},
      {"schema_version = = 1\n", "line 1"},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder, since the mount at the end of the loop leaves a valid
    // manifest behind.
    TempDir dir;
    ASSERT_TRUE(write_whole_file(dir / "workspace.toml", c.text));
    auto r = read_manifest(dir.path());
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, VaultError::Kind::TomlDe);
    EXPECT_TRUE(r.error().to_string().starts_with("toml parse error: ")) << r.error().to_string();
    EXPECT_NE(r.error().to_string().find(c.message_part), std::string::npos) << r.error().to_string();
    ASSERT_TRUE(mount_workspace(dir.path(), "/v", 9));
    // A creation time of 9, the mount's own time, shows that the manifest was made anew and
    // nothing was kept from the malformed text.
    EXPECT_EQ(read_manifest(dir.path())->created_at, 9);
  }
}

TEST(Manifest, ReadAcceptsInlineTablesIntegerSizesAndUnknownKeys) {
  TempDir dir;
  // An inline table parses to the same kind of node as an [appearance] section. The keys extra and
  // other have no field to go to, so they are gone once the manifest is written back.
  ASSERT_TRUE(write_whole_file(dir / "workspace.toml",
                               "extra = true\nschema_version = 1\nvault_path = \"/v\"\ncreated_at = 1\n"
                               "last_mounted_at = 2\nappearance = { base_font_size = 16, other = 1 }\n"));
  auto m = read_manifest(dir.path());
  ASSERT_TRUE(m) << m.error().to_string();
  ASSERT_TRUE(m->appearance);
  EXPECT_EQ(m->appearance->base_font_size, 16.0);
  ASSERT_TRUE(write_manifest(dir.path(), *m));
  EXPECT_EQ(file_text(dir / "workspace.toml"),
            "schema_version = 1\nvault_path = \"/v\"\ncreated_at = 1\nlast_mounted_at = 2\n\n[appearance]\n"
            "base_font_size = 16.0\n");
}

TEST(Manifest, MissingFileIsIoAndNotCreated) {
  TempDir dir;
  auto r = read_manifest(dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VaultError::Kind::Io);
  // A failed read must not leave an empty file behind, which a later read would report as a TOML
  // error and not as Io.
  EXPECT_FALSE(std::filesystem::exists(dir / "workspace.toml"));
}

TEST(Manifest, IndependentTomlReaderAgrees) {
  TempDir dir;
  // The path mixes a three-byte UTF-8 character, to be copied as it is, with a tab, to be escaped.
  // 13.5 already has a fraction and gets no ".0".
  Manifest m{1, "/v/\xE6\x97\xA5\t", 1, 2, "never", AppearanceSettings{"light", "#ff0000", 13.5, std::nullopt}};
  ASSERT_TRUE(write_manifest(dir.path(), m));
  int rc = 0;
  // Needs a python3 with the tomllib module at this path, otherwise rc is not 0 and the test
  // fails. ensure_ascii=False keeps the UTF-8 bytes readable in the output, so they can be
  // compared directly.
  const std::string out = base::testing::run_command(
      "/usr/bin/python3 -c 'import tomllib,json,sys; print(json.dumps(tomllib.load(open(sys.argv[1],\"rb\")), "
      "ensure_ascii=False))' " +
          (dir / "workspace.toml").string(),
      &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out,
            "{\"schema_version\": 1, \"vault_path\": \"/v/\xE6\x97\xA5\\t\", \"created_at\": 1, \"last_mounted_at\": 2, "
            "\"obsidian_import\": \"never\", \"appearance\": {\"theme_mode\": \"light\", \"accent_color\": \"#ff0000\", "
            "\"base_font_size\": 13.5}}\n");
}

}  // namespace
}  // namespace velloran::core
