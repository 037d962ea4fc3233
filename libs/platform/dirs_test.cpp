/*
 * Checks the folder lookups against a controlled environment and create_private_dirs against real
 * folders. The lookup tests run tables of cases, setting the variables and, for the documents
 * folder, writing a user-dirs.dirs file before the call. The creation tests compare permission
 * bits and the error code.
 */
#include "platform/dirs.h"

#include <fstream>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "platform/testing/file_checks.h"
#include "platform/testing/scoped_env.h"

namespace velloran::platform {
namespace {

namespace fs = std::filesystem;
using testing::file_mode;
using testing::ScopedEnv;
using base::testing::TempDir;

TEST(UserDataDir, FollowsXdgDataHomeThenHome) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::optional<std::string> want;
  } cases[] = {
      {"/x/data", "/h", "/x/data/Velloran"},
      {std::nullopt, "/h", "/h/.local/share/Velloran"},
      {"", "/h", "/h/.local/share/Velloran"},           // empty counts as unset
      {"relative/data", "/h", "/h/.local/share/Velloran"},  // relative is ignored
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
      {"/x/data", std::nullopt, "/x/data/Velloran"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    // Both variables are set in every case, so the environment of the test run cannot decide the
    // result.
    env.set("XDG_DATA_HOME", c.xdg).set("HOME", c.home);
    auto got = user_data_dir();
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << *c.want;
      EXPECT_EQ(got->string(), *c.want);
    } else {
      // The message is evaluated only when the check fails, and then got holds a value to print.
      EXPECT_FALSE(got.has_value()) << got->string();
    }
  }
}

TEST(DocumentsDir, ReadsUserDirsFileElseHomeDocuments) {
  struct Case {
    std::optional<std::string> file;  // content of user-dirs.dirs; nullopt: no file
    std::string want;                 // "~" stands for HOME
  } cases[] = {
      {std::nullopt, "~/Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "~/Dokumente"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My\\\"Docs\"\n", "~/My\"Docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "~"},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", "~/Documents"},  // not $HOME
      {"XDG_DOCUMENTS_DIR=\"relative\"\n", "~/Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/unterminated\n", "~/Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", "~/b"},
  };
  for (const auto& c : cases) {
    // A new home for each case keeps the file written by one case from being read by the next.
    TempDir home;
    ScopedEnv env;
    env.set("HOME", home.path().string()).set("XDG_CONFIG_HOME", std::nullopt);
    if (c.file) {
      fs::create_directories(home.path() / ".config");
      // The temporary stream is closed at the end of this statement, so documents_dir sees the
      // whole content.
      std::ofstream(home.path() / ".config" / "user-dirs.dirs") << *c.file;
    }
    std::string want = c.want;
    // "~/Dokumente" becomes the home path plus "/Dokumente", while "/srv/docs" is compared
    // unchanged.
    if (want.starts_with("~")) want = home.path().string() + want.substr(1);
    auto got = documents_dir();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->string(), want) << (c.file ? *c.file : "(no file)");
  }
}

TEST(DocumentsDir, HonoursXdgConfigHome) {
  TempDir home, config;
  ScopedEnv env;
  env.set("HOME", home.path().string()).set("XDG_CONFIG_HOME", config.path().string());
  // The file lies only in the config folder, yet the result is below home, because $HOME in the
  // value expands from HOME and not from the file's location.
  std::ofstream(config.path() / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
  EXPECT_EQ(documents_dir(), home.path() / "Papers");
}

TEST(CreatePrivateDirs, CreatesMissingChainOwnerOnlyAndLeavesExistingAlone) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "shared");
  // The mode is set explicitly because the umask affects what create_directory gives; 0755 also
  // differs from the 0700 of new folders, so a changed mode would show.
  fs::permissions(tmp.path() / "shared", fs::perms(0755));
  const fs::path leaf = tmp.path() / "shared" / "a" / "b";

  ASSERT_TRUE(create_private_dirs(leaf));
  EXPECT_EQ(file_mode(tmp.path() / "shared"), 0755u);
  EXPECT_EQ(file_mode(tmp.path() / "shared" / "a"), 0700u);
  EXPECT_EQ(file_mode(leaf), 0700u);
  // Again, and with a trailing separator: nothing to do.
  EXPECT_TRUE(create_private_dirs(leaf));
  EXPECT_TRUE(create_private_dirs(leaf.string() + "/"));
}

TEST(CreatePrivateDirs, FileInTheWayIsNotADirectory) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  // The walk stops at "file": mkdir fails, stat finds something other than a folder, and "sub" is
  // never tried.
  auto r = create_private_dirs(tmp.path() / "file" / "sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::not_a_directory);
}

}  // namespace
}  // namespace velloran::platform
