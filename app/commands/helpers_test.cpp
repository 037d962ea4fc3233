/*
 * Checks the helpers directly, without the command dispatcher. The text functions run on fixed
 * inputs, unique_note_path runs against files made in a temporary directory, and the vault handles
 * are taken from an AppState that the test fills by hand. Several error messages are compared
 * whole, so a change of wording in the helpers has to be made here too.
 */
#include "app/commands/helpers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_dir.h"
#include "core/db.h"

namespace velloran::app {
namespace {

namespace fs = std::filesystem;

TEST(StripVerbatimPrefix, Cases) {
  // The lower-case "unc" row shows that matching is case-sensitive: only the short prefix is cut
  // and "unc\server\share" remains. A bare prefix leaves an empty string, and a plain network path
  // is not touched.
  const std::pair<std::string, std::string> cases[] = {
      {R"(\\?\C:\Users\me\vault)", R"(C:\Users\me\vault)"},
      {R"(\\?\UNC\server\share\v)", R"(\\server\share\v)"},
      {R"(\\?\unc\server\share)", R"(unc\server\share)"},
      {R"(\\?\)", ""},
      {"/home/me/vault", "/home/me/vault"},
      {R"(\\server\share)", R"(\\server\share)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_verbatim_prefix(fs::path(in)), out) << in;
  // The byte 0xFF cannot occur in UTF-8, so it comes out as U+FFFD, which is EF BF BD in bytes.
  EXPECT_EQ(strip_verbatim_prefix(fs::path("/v/\xff.md")), "/v/\xEF\xBF\xBD.md");
}

TEST(CheckPathLength, CountsCodePoints) {
  const std::string kanji = "\xE6\x97\xA5";       // 3 bytes
  const std::string emoji = "\xF0\x9F\x94\x92";   // 4 bytes
  std::string kanji200;
  // 200 code points in 600 bytes: counting bytes would refuse it.
  for (int i = 0; i < 200; ++i) kanji200 += kanji;
  std::string emoji150;
  // 150 code points, also 600 bytes, and 300 units in UTF-16, so counting either of those would
  // refuse a path that must pass.
  for (int i = 0; i < 150; ++i) emoji150 += emoji;
  EXPECT_TRUE(check_path_length(std::string(200, 'a')).has_value());
  EXPECT_TRUE(check_path_length(kanji200).has_value());
  EXPECT_TRUE(check_path_length(emoji150).has_value());
  EXPECT_TRUE(check_path_length("").has_value());

  const auto err = check_path_length(std::string(201, 'a'));
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error(), (IpcError{"InvalidArg",
                                   "path too long (201 chars, max 200). Windows の MAX_PATH 制限を避けるため、"
                                   "より短いファイル名 / 浅いフォルダ階層を使ってください。",
                                   false}));
  // The 201st code point tips it over, though it adds only one byte.
  EXPECT_FALSE(check_path_length(kanji200 + "a").has_value());
}

class UniqueNotePath : public ::testing::Test {
 protected:
  // Makes the parent folders first, since opening the stream would otherwise fail without a word
  // and leave the name free.
  void touch(const std::string& rel) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << "x";
  }
  base::testing::TempDir dir_;
};

TEST_F(UniqueNotePath, FreeNamesAndNumberedNames) {
  touch("notes/Plan.md");
  touch("notes/Plan 2.md");
  touch("a.b.c.md");
  touch("README");
  // A folder with a note's name blocks that name just as a file does.
  fs::create_directories(dir_ / "Folder.md");
  // The link's target does not exist, so a check that followed the link would call the name free,
  // and a write would then go through it.
  fs::create_symlink(dir_ / "missing-target.md", dir_ / "Dangling.md");
  const std::pair<std::string, std::string> cases[] = {
      {"notes/New.md", "notes/New.md"},
      {"notes/Plan.md", "notes/Plan 3.md"},
      {"a.b.c.md", "a.b.c 2.md"},
      {"README", "README 2"},
      {"Folder.md", "Folder 2.md"},
      {"Dangling.md", "Dangling 2.md"},
  };
  for (const auto& [in, out] : cases) {
    const auto got = unique_note_path(dir_.path(), in);
    ASSERT_TRUE(got.has_value()) << in;
    EXPECT_EQ(*got, out) << in;
  }
}

TEST_F(UniqueNotePath, AllNumberedNamesTakenIsAConflict) {
  touch("Full.md");
  // Together with "Full.md" this makes 999 files, every name the function may try.
  for (int n = 2; n <= 999; ++n) touch("Full " + std::to_string(n) + ".md");
  const auto got = unique_note_path(dir_.path(), "Full.md");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, "Conflict");
  EXPECT_FALSE(got.error().retriable);
  EXPECT_EQ(got.error().message, "'Full.md' and its numbered names 'Full 2.md' to 'Full 999.md' all exist");

  // Freeing the last number shows that 999 itself is still in range.
  fs::remove(dir_ / "Full 999.md");
  EXPECT_EQ(unique_note_path(dir_.path(), "Full.md").value(), "Full 999.md");
}

// The order of the steps is the test: ask without a vault, open one, take copies, close it, then
// use the copies.
TEST(OpenVaultHandle, NoVaultThenCopiesThatOutliveTheClose) {
  AppState state;
  EXPECT_EQ(open_vault_handle(state).error(), no_vault_error());
  EXPECT_EQ(open_vault_pool(state).error(), no_vault_error());

  base::testing::TempDir dir;
  auto pool = core::open_db(dir.path());
  ASSERT_TRUE(pool.has_value());
  *state.vault().write() = std::make_unique<OpenVault>(dir.path(), dir / "data", dir.path(), *pool, false,
                                                     state.next_generation());
  auto handle = open_vault_handle(state);
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(handle->root, dir.path());
  auto with_cache = open_vault_pool(state);
  ASSERT_TRUE(with_cache.has_value());
  ASSERT_NE(with_cache->centroids, nullptr);

  // Closing the vault: the copies stay usable objects; their database steps fail as closed.
  {
    // The block releases the write lock before the next open_vault_handle, which needs the read
    // lock on the same slot.
    auto slot = state.vault().write();
    (*slot)->pool.close();
    slot->reset();
  }
  EXPECT_EQ(open_vault_handle(state).error().kind, "NoVault");
  EXPECT_EQ(handle->root, dir.path());
  // The handle's pool was copied before the close and still reports it, as an error value and not
  // as a crash.
  auto conn = handle->pool.acquire();
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error(), core::db::SqlError::pool_closed());
}

}  // namespace
}  // namespace velloran::app
