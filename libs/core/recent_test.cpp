/*
 * Tests the recent-vaults list at three levels: the file in a temporary data folder, the JSON text
 * alone, and the change made in memory when a vault is opened. The fixture points the data folder
 * at a temporary directory, so load_recent and save_recent can run with their real paths. Tests
 * that need an existing file write it themselves.
 */
#include "core/recent.h"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "core/text_file.h"
#include "platform/testing/scoped_env.h"

namespace velloran::core {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;

class RecentFile : public ::testing::Test {
 protected:
  // Runs before each test, so app_data_dir resolves to a folder inside home_ and not to the user's
  // own.
  void SetUp() override { env_.set("XDG_DATA_HOME", home_.path().string()); }
  fs::path file() const { return home_ / "Velloran/recent.json"; }

  TempDir home_;
  platform::testing::ScopedEnv env_;
};

TEST_F(RecentFile, MissingFileIsEmptyAndLoadingCreatesOnlyTheFolder) {
  auto list = load_recent();
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, RecentList{});
  EXPECT_EQ(last_vault(), std::nullopt);
  // Asking for the data folder creates it, but loading must not write a list.
  EXPECT_TRUE(fs::is_directory(home_ / "Velloran"));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(RecentFile, WritesTheExactPrettyForm) {
  ASSERT_TRUE(save_recent(RecentList{}));
  // The form is compared byte for byte: two-space indentation, "recent" before "last", an explicit
  // null and no newline at the end.
  EXPECT_EQ(read_text_file(file()).value(), "{\n  \"recent\": [],\n  \"last\": null\n}");
  ASSERT_TRUE(save_recent(RecentList{{"C:\\Notes", "/home/me/日記"}, "C:\\Notes"}));
  EXPECT_EQ(read_text_file(file()).value(),
            "{\n  \"recent\": [\n    \"C:\\\\Notes\",\n    \"/home/me/日記\"\n  ],\n  \"last\": \"C:\\\\Notes\"\n}");
  EXPECT_EQ(last_vault(), "C:\\Notes");
  // A second JSON reader checks the file independently. It prints the last vault and the number of
  // recent ones.
  int rc = 0;
  const std::string out = base::testing::run_command(
      "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d[\"last\"], len(d[\"recent\"]))' " +
          file().string(),
      &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "C:\\Notes 2\n");
}

// Members may come in either order and unknown ones are ignored, but a repeated "recent" is
// refused. The error text is checked in part only, except for its "json error: " prefix.
TEST_F(RecentFile, ReaderAcceptsAndRefuses) {
  struct Case {
    std::string text;
    bool ok;
    std::string error_part;
  } cases[] = {
      {R"({"last": "b", "recent": ["a"], "other": 1})", true, ""},
      {R"({"recent": ["a"]})", true, ""},
      {R"([["a", "b"], null])", true, ""},
      {R"({"last": "a"})", false, "missing field `recent`"},
      {R"({"recent": [], "recent": []})", false, "duplicate field `recent`"},
      {R"({"recent": [1]})", false, "invalid type"},
      {R"({"recent": [], "last": 5})", false, "invalid type"},
      {R"([["a"]])", false, "invalid length"},
      {R"({"recent": [})", false, "line 1"},
  };
  for (const auto& c : cases) {
    auto r = parse_recent(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) {
      EXPECT_TRUE(r.error().to_string().starts_with("json error: ")) << r.error().to_string();
      EXPECT_NE(r.error().to_string().find(c.error_part), std::string::npos) << r.error().to_string();
    }
  }
}

TEST_F(RecentFile, BadFilesFailToLoadAndHaveNoLastVault) {
  // Nothing has loaded or saved yet in this test, so the folder has to be made first.
  fs::create_directories(file().parent_path());
  // The byte FF is never valid in UTF-8, so reading fails as Io before any JSON is parsed. The
  // second file is readable text but lacks "recent", which makes it a Json error.
  ASSERT_TRUE(write_whole_file(file(), "{\"recent\": [\"\xFF\"]}"));
  EXPECT_EQ(load_recent().error().kind, VaultError::Kind::Io);
  ASSERT_TRUE(write_whole_file(file(), "{\"last\": \"x\"}"));
  EXPECT_EQ(load_recent().error().kind, VaultError::Kind::Json);
  EXPECT_EQ(last_vault(), std::nullopt);
}

TEST(RecentList, OpeningMovesToTheFrontAndKeepsTen) {
  RecentList list{{"a", "b", "c"}, std::nullopt};
  note_vault_opened(list, "c");
  EXPECT_EQ(list.recent, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(list.last, "c");
  // Ten new vaults push out c, a and b, leaving v9 at the front and v0 at the back.
  for (int i = 0; i < 10; ++i) note_vault_opened(list, "v" + std::to_string(i));
  EXPECT_EQ(list.recent.size(), 10u);
  EXPECT_EQ(list.recent.front(), "v9");
  EXPECT_EQ(list.recent.back(), "v0");
}

}  // namespace
}  // namespace velloran::core
