/*
 * Checks vault location, inspection and cleanup against real folders. Sandbox supplies a temporary
 * vault and points the environment at a data home inside the same temporary folder, so tests that
 * look up the user folder stay within it. The table-driven tests build a fresh folder for each
 * row, so nothing left by one row can affect the next. The first two tests pin the encoding and
 * the hash that data folder names are made of.
 */
#include "core/vault.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/base32.h"
#include "base/log.h"
#include "base/testing/temp_dir.h"
#include "platform/testing/scoped_env.h"

namespace velloran::core {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;
using platform::testing::ScopedEnv;

// The tail rule shows in "f", which is 0x66 or 01100110: the first five bits, 01100, are 12 and
// give C, and the remaining 110 is filled to 11000, which is 24 and gives R.
TEST(CrockfordBase32, GroupsOfFiveBytesWithZeroFilledTail) {
  // Checked against RFC 4648 base32 with the alphabet swapped and the fill removed.
  struct Case {
    // std::string rather than a C string, so that the row of five NUL bytes keeps its length.
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"f", "CR"},
      {"fo", "CSQG"},
      {"foo", "CSQPY"},
      {"foob", "CSQPYRG"},
      {"fooba", "CSQPYRK1"},
      {"foobar", "CSQPYRK1E8"},
      {std::string(6, '\xFF'), "ZZZZZZZZZW"},
      {std::string(5, '\0'), "00000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::crockford_base32(c.in), c.out) << c.out;
}

// Fixed expected names: if one changes, existing vaults would no longer find their data folders.
TEST(DataFolderId, KnownVectors) {
  EXPECT_EQ(data_folder_id(R"(\\?\C:\Notes)"), "yp2zbdwab3gsnqv1qrb4jgvs0g");
  EXPECT_EQ(data_folder_id(""), "werc8gmrzge196qvyk49jvxs4g");
}

// A vault and a data home in a temporary folder; HOME points there too.
struct Sandbox {
  // tmp must stay the first member, because data_home and vault are initialised from it in
  // declaration order.
  TempDir tmp;
  ScopedEnv env;
  fs::path data_home = tmp / "data";
  fs::path vault = tmp / "Notes";

  // Creates the vault but not the data home, so a test can tell whether the code under test
  // created it.
  Sandbox() {
    env.set("XDG_DATA_HOME", data_home.string()).set("HOME", (tmp / "home").string());
    fs::create_directory(vault);
  }
};

// A trailing slash, "." and ".." parts and a link must all canonicalise to one path before
// hashing; otherwise the same vault would get several data folders.
TEST(VaultDataDir, EverySpellingOfTheFolderReachesOneDataFolder) {
  Sandbox s;
  fs::create_directory_symlink(s.vault, s.tmp / "link");
  const fs::path canonical = fs::canonical(s.vault);
  const fs::path want = s.data_home / "Velloran" / "vaults" / data_folder_id(canonical.string());
  for (const fs::path& spelling : {s.vault, fs::path(s.vault.string() + "/"), s.vault / "." ,
                                   s.tmp / "Notes" / ".." / "Notes", s.tmp / "link"}) {
    auto dir = vault_data_dir(spelling);
    ASSERT_TRUE(dir) << spelling << ": " << dir.error().to_string();
    EXPECT_EQ(*dir, want) << spelling;
  }
  // It names the folder without creating it.
  EXPECT_FALSE(fs::exists(s.data_home));
}

// Covers the two ways the lookup can fail, and then both at once to fix which one is reported.
TEST(VaultDataDir, Failures) {
  Sandbox s;
  auto missing = vault_data_dir(s.tmp / "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "io error: No such file or directory (os error 2)");

  s.env.set("XDG_DATA_HOME", std::nullopt).set("HOME", std::nullopt);
  auto no_home = vault_data_dir(s.vault);
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error().kind, VaultError::Kind::NoPlatformDataDir);
  // The vault path is checked first.
  EXPECT_EQ(vault_data_dir(s.tmp / "gone").error().kind, VaultError::Kind::Io);
}

TEST(AppDataDir, CreatesThePrivateUserFolder) {
  Sandbox s;
  auto dir = app_data_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, s.data_home / "Velloran");
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  // Only the permission bits are compared; 0700 leaves the group and others with no access.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  s.env.set("XDG_DATA_HOME", std::nullopt).set("HOME", std::nullopt);
  EXPECT_EQ(app_data_dir().error().to_string(), "no platform data dir available");

  // A file where the folder should be.
  s.env.set("XDG_DATA_HOME", (s.tmp / "blocker").string());
  // The data home is now a regular file, so no folder can be created beneath it.
  std::ofstream(s.tmp / "blocker") << "x";
  EXPECT_EQ(app_data_dir().error().kind, VaultError::Kind::Io);
}

// The two messages show different paths: a missing path is quoted as typed, since it has no
// canonical form, while a file is quoted by its canonical path.
TEST(InspectVaultDir, RefusesMissingPathsAndFiles) {
  Sandbox s;
  // The path as typed, relative parts and all.
  const fs::path typed = s.tmp / "a" / ".." / "missing";
  EXPECT_EQ(inspect_vault_dir(typed).error().to_string(),
            "vault path is invalid: path does not exist: " + typed.string());

  std::ofstream(s.tmp / "file.md") << "x";
  // The "." in the argument must be gone from the message.
  EXPECT_EQ(inspect_vault_dir(s.tmp / "." / "file.md").error().to_string(),
            "vault path is invalid: not a directory: " + fs::canonical(s.tmp / "file.md").string());

  // A link to nowhere does not exist either.
  fs::create_symlink(s.tmp / "nowhere", s.tmp / "dangling");
  EXPECT_EQ(inspect_vault_dir(s.tmp / "dangling").error().kind, VaultError::Kind::InvalidVault);
}

TEST(InspectVaultDir, CanonicalRootAndObsidianFolder) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*prepare)(const fs::path& vault);
    bool has_obsidian;
  } cases[] = {
      {"plain", [](const fs::path&) {}, false},
      {"settings folder", [](const fs::path& v) { fs::create_directory(v / ".obsidian"); }, true},
      {"settings file", [](const fs::path& v) { std::ofstream(v / ".obsidian") << "x"; }, false},
  };
  for (const auto& c : cases) {
    Sandbox s;
    c.prepare(s.vault);
    fs::create_directory_symlink(s.vault, s.tmp / "link");
    // Inspected through a link, so the root matches only if the link was resolved.
    auto info = inspect_vault_dir(s.tmp / "link");
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->root, fs::canonical(s.vault)) << c.name;
    EXPECT_EQ(info->has_obsidian, c.has_obsidian) << c.name;
  }
}

// The first call, on a writable folder, must log nothing, so the warning found later can only come
// from the second call.
TEST(InspectVaultDir, ReadOnlyFolderIsAcceptedWithOneWarning) {
  Sandbox s;
  base::log::CaptureLog cap;
  ASSERT_TRUE(inspect_vault_dir(s.vault));
  EXPECT_FALSE(cap.contains("vault path is read-only"));

  // 0555 clears all three write bits. The check reads the mode rather than trying to write, so it
  // gives the same answer when the tests run as root.
  fs::permissions(s.vault, fs::perms(0555));
  ASSERT_TRUE(inspect_vault_dir(s.vault));
  auto warnings = cap.find("vault path is read-only", base::log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("path"), fs::canonical(s.vault).string());
}

// Each row lists what to create and whether a note should be found. Hidden files, hidden folders
// and a folder with a note's name must all be ignored, while depth and letter case must not
// matter.
TEST(ContainsMarkdown, FindsNotesOutsideHiddenEntries) {
  struct Case {
    std::vector<std::string> files;  // "/" ends a folder name
    bool want;
  } cases[] = {
      {{}, false},
      {{"a.txt", "sub/"}, false},
      {{"NOTE.MD"}, true},
      {{"x.Markdown"}, true},
      {{"notes.md.bak"}, false},
      {{".md"}, false},
      {{".hidden/deep.md"}, false},
      {{".trash/a.md", ".velloran/b.md", "ok.txt"}, false},
      {{"a/b/c/deep.md"}, true},
      {{"folder.md/"}, false},  // a folder named like a note
      {{"a/.x.md"}, false},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    std::string label;
    // The label gathers the row's entries, so a failure shows which tree was searched.
    for (const auto& f : c.files) {
      label += f + " ";
      // A trailing slash creates a folder; any other entry becomes a file, after its parent
      // folders.
      if (f.ends_with("/")) {
        fs::create_directories(tmp / f);
      } else {
        fs::create_directories((tmp / f).parent_path());
        std::ofstream(tmp / f) << "# x";
      }
    }
    auto got = contains_markdown(tmp.path());
    ASSERT_TRUE(got) << label;
    EXPECT_EQ(*got, c.want) << label;
  }
}

// The vault holds only links: to a folder with a note, to the note itself, and back to the vault.
// Following either of the first two would give true, and following the last would recurse into the
// same folder again.
TEST(ContainsMarkdown, LinksAreNotFollowedAndMissingFolderFails) {
  TempDir outside, vault;
  std::ofstream(outside / "elsewhere.md") << "x";
  fs::create_directory_symlink(outside.path(), vault / "linked");
  fs::create_symlink(outside / "elsewhere.md", vault / "link.md");
  fs::create_directory_symlink(vault.path(), vault / "loop");
  EXPECT_EQ(contains_markdown(vault.path()), false);

  EXPECT_EQ(contains_markdown(vault / "missing").error().kind, VaultError::Kind::Io);
}

// Each file breaks a different condition for removal, such as age, name, hidden folder or link,
// except the two that meet them all.
TEST(RemoveStaleWriteTemps, OnlyOldTemporariesInVisibleFolders) {
  TempDir outside, vault;
  // 65 seconds ago: the 60 of kStaleWriteTempAge and 5 more, so that rounding to whole seconds
  // cannot make the file look too young.
  const auto old = fs::file_time_type::clock::now() - kStaleWriteTempAge - std::chrono::seconds(5);
  auto make = [&](const fs::path& p, bool aged) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    if (aged) fs::last_write_time(p, old);
  };
  make(vault / ".a.md.11.0.velloran-tmp", true);           // left behind: removed
  make(vault / "sub/deep/.b.md.12.3.velloran-tmp", true);  // also deep down
  make(vault / ".c.md.13.0.velloran-tmp", false);          // a write in progress: kept
  make(vault / "a.md", true);                               // notes and other files: kept
  make(vault / ".hidden.md", true);
  make(vault / ".git/.d.md.1.0.velloran-tmp", true);        // hidden folders are not the vault's
  make(outside / ".e.md.1.0.velloran-tmp", true);           // nor are linked ones
  fs::create_directory_symlink(outside.path(), vault / "linked");
  // The exact count also shows that nothing else was removed, including the file behind the link.
  EXPECT_EQ(remove_stale_write_temps(vault.path()), 2u);
  for (const char* kept : {".c.md.13.0.velloran-tmp", "a.md", ".hidden.md", ".git/.d.md.1.0.velloran-tmp"}) {
    EXPECT_TRUE(fs::exists(vault / kept)) << kept;
  }
  EXPECT_FALSE(fs::exists(vault / ".a.md.11.0.velloran-tmp"));
  EXPECT_FALSE(fs::exists(vault / "sub/deep/.b.md.12.3.velloran-tmp"));
  EXPECT_TRUE(fs::exists(outside / ".e.md.1.0.velloran-tmp"));
}

}  // namespace
}  // namespace velloran::core
