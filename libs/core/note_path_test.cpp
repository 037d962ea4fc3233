/*
 * Checks the path rules as tables of inputs and expected outputs, and the walk through a vault
 * against real directories. The plain text rules need no file system; the new_note_path and
 * find_vault_entry tests build a temporary vault first, since their answers depend on which
 * folders, links and twin names exist on disk. Accented names are spelled by bytes or code points
 * so that composed and decomposed forms stay distinct in the source. The link tests need a system
 * with symbolic links and mkfifo, and a file system that keeps the two forms of a name apart.
 */
#include "core/note_path.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/testing/temp_dir.h"

namespace velloran::core {
namespace {

namespace fs = std::filesystem;

// One table row: the input and the exact text expected for it. The FindVaultEntry test declares a
// local type of the same name, which hides this one there.
struct Case {
  std::string in, out;
};

TEST(SanitizePathSegment, Cases) {
  // Both ".." and ". ." lose all their characters to the rule about trailing dots and spaces and
  // come out as "_", so neither can act as a step to the parent folder. Replacement works
  // character by character without merging runs: the seven forbidden characters between a and b
  // give seven underscores.
  const Case cases[] = {
      {"a:b", "a_b"},
      {"x\ty", "x_y"},
      {"report.  ", "report"},
      {"", "_"},
      {"..", "_"},
      {". .", "_"},
      {".hidden", ".hidden"},
      {"  lead", "  lead"},
      {"CON", "CON_"},
      {"con.txt", "con_.txt"},
      {"Lpt9.tar.gz", "Lpt9_.tar.gz"},
      {"nul", "nul_"},
      {"COM0", "COM0"},
      {"LPT0", "LPT0"},
      {"CONSOLE", "CONSOLE"},
      {"aux.", "aux_"},
      {"a\"*<>?\\|b", "a_______b"},
      {"del\x7F" "c1\xC2\x85", "del\x7F" "c1\xC2\x85"},  // DEL and C1 controls are allowed
      {"\xE6\x97\xA5\xE8\xA8\x98", "\xE6\x97\xA5\xE8\xA8\x98"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_path_segment(c.in), c.out) << c.in;
}

TEST(SanitizeRelPath, Cases) {
  // An empty segment vanishes, but one that trimming empties becomes "_": "//a//b/" has two
  // segments, while "a/   /b" keeps three. Device names are marked in the middle of a path as well
  // as at its end.
  const Case cases[] = {
      {"//a//b/", "a/b"},
      {"a/../b", "a/_/b"},
      {"a/   /b", "a/_/b"},
      {"/", ""},
      {"", ""},
      {"x/con/y.", "x/con_/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_rel_path(c.in), c.out) << c.in;
}

TEST(NormalizeFolderPath, Cases) {
  // The first row holds an ideographic space (U+3000), so trimming has to know Unicode white
  // space, not just ASCII. The third mixes a decomposed and a composed accent, and both must come
  // out composed.
  const Case cases[] = {
      {" \t\xE3\x80\x80\n", ""},
      {" /Projects\\2024/ ", "Projects/2024"},
      {"e\xCC\x81t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // composed
      {"//", ""},
      {"a/../b", "a/_/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_folder_path(c.in), c.out) << c.in;
}

TEST(NormalizeNotePath, Cases) {
  // Slashes at the ends go before the suffix is added, or "/lead/trail/" would end as
  // "lead/trail/.md". The device mark is put before the first dot, so "con.md" becomes "con_.md"
  // and still ends with its suffix.
  const Case cases[] = {
      {"", "Untitled.md"},
      {" // ", "Untitled.md"},
      {"a\\", "a/.md"},  // the suffix test comes before backslashes become separators
      {"Notes/plan", "Notes/plan.md"},
      {"Notes\\plan.md", "Notes/plan.md"},
      {"plan.MD", "plan.MD.md"},
      {"a.markdown", "a.markdown"},
      {"../x", "_/x.md"},
      {"con.md", "con_.md"},
      {"/lead/trail/", "lead/trail.md"},
      {"cafe\xCC\x81", "caf\xC3\xA9.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_note_path(c.in), c.out) << c.in;
}

TEST(NewNotePath, OnlyExistingFoldersStayFolders) {
  base::testing::TempDir vault;
  fs::create_directory(vault / "Projects");
  // A file must not pass for a folder because its name matches: "Archive/plan" is expected to melt
  // into the single name "Archiveplan.md".
  std::ofstream(vault / "Archive") << "a file, not a folder";
  // The walk stops at the first segment that is no folder: in "Projects/2024/plan" that is "2024",
  // and the rest loses its slash and becomes "2024plan.md". The last segment is the file name even
  // if a folder has that name, so "Projects" gives "Projects.md". Forbidden characters are deleted
  // here, not turned into "_", and note suffixes come off repeatedly and in either case, so
  // "x.Markdown.md" ends as "x.md".
  const Case cases[] = {
      {"", "Untitled.md"},
      {"\t/\\/ ", "Untitled.md"},
      {"Meeting notes", "Meeting notes.md"},
      {"Projects/plan", "Projects/plan.md"},
      {"Projects\\plan", "Projects/plan.md"},
      {"Projects", "Projects.md"},
      {"Projects/2024/plan", "Projects/2024plan.md"},
      {"Archive/plan", "Archiveplan.md"},
      {"Projects/.md", "Projects/Untitled.md"},
      {"what?", "what.md"},
      {"Report.MD", "Report.md"},
      {"x.md.md", "x.md"},
      {"x.Markdown.md", "x.md"},
      {"Notes.markdown", "Notes.md"},
      {"trailing. .md", "trailing.md"},
      {"...", "Untitled.md"},
      {". .", "Untitled.md"},
      {"Projects/...", "Projects/Untitled.md"},
      {"con", "con_.md"},
      {"nul.txt", "nul_.txt.md"},
      {"./x", ".x.md"},
      {"../x", "..x.md"},
      {"D:/notes/plan", "Dnotesplan.md"},
      {"a\"b<c>|d*", "abcd.md"},
      {"  Projects//plan  ", "Projects/plan.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(new_note_path(vault.path(), c.in), c.out) << c.in;
}

TEST(NewNotePath, LinkedFoldersAreNoFoldersAndDecomposedOnesAre) {
  base::testing::TempDir tmp;
  const fs::path vault = tmp / "vault";
  fs::create_directories(vault / "Real" / "Deep");
  fs::create_directories(vault / "Locked");
  // Decomposed on disk, while the request below is composed. The folder must be recognised, yet
  // the answer keeps the composed spelling of the request.
  fs::create_directory(vault / "Cafe\u0301");
  fs::create_directory(tmp / "outside");
  fs::create_directory_symlink(tmp / "outside", vault / "Linked");
  // This link stays inside the vault and is still no folder: where a link leads makes no
  // difference.
  fs::create_directory_symlink("Locked", vault / "alias");
  fs::create_directory_symlink("../Locked", vault / "Real" / "inner");
  // Without the NUL check the system would see "Real" and take the whole segment as a folder.
  const Case cases[] = {
      {"Real/Deep/x", "Real/Deep/x.md"},
      {"Linked/x", "Linkedx.md"},
      {"alias/x", "aliasx.md"},
      {"Real/inner/x", "Real/innerx.md"},
      {"Caf\u00e9/x", "Caf\u00e9/x.md"},
      {std::string("Real\0evil/x", 11), "Realevilx.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(new_note_path(vault, c.in), c.out) << c.in;
}

TEST(FindVaultEntry, WalksOnDiskNamesAndStopsAtLinks) {
  base::testing::TempDir tmp;
  const fs::path vault = tmp / "vault";
  using Kind = VaultEntry::Kind;
  fs::create_directories(vault / "Locked");
  std::ofstream(vault / "Locked" / "secret.md") << "s";
  fs::create_directories(vault / "Notes");
  std::ofstream(vault / "Notes" / "plain.md") << "p";
  fs::create_directory_symlink("Locked", vault / "alias");
  // The target is relative to the folder that holds the link, so it does reach secret.md; the
  // expected answer is the link all the same.
  fs::create_symlink("../Locked/secret.md", vault / "Notes" / "x.md");
  // The target does not exist. A check that follows links would report Missing here, where Link is
  // expected.
  fs::create_symlink("nowhere.md", vault / "Notes" / "dangling.md");
  // A decomposed folder holding a decomposed file.
  fs::create_directories(vault / "Cafe\u0301");
  std::ofstream(vault / "Cafe\u0301" / "re\u0301sume\u0301.md") << "r";
  // Twins: the composed name wins over the decomposed one.
  std::ofstream(vault / "Notes" / "caf\u00e9.md") << "nfc";
  std::ofstream(vault / "Notes" / "cafe\u0301.md") << "nfd";
  // Twin folders: the path is found in whichever one holds the rest of it.
  fs::create_directories(vault / "Tw\u00e9in");
  fs::create_directories(vault / "Twe\u0301in");
  // Only the decomposed twin holds the file. The walk tries the folder whose name equals the
  // segment first, finds nothing in it, and has to turn back to the other.
  std::ofstream(vault / "Twe\u0301in" / "only.md") << "o";
  ::mkfifo((vault / "Notes" / "pipe.md").c_str(), 0600);
  // A path that runs through a regular file, "Notes/plain.md/x.md", counts as Missing, not as a
  // failure. The last row gives its length of 16 explicitly, since a plain literal would end at
  // the NUL and name an existing note.
  struct Case {
    std::string path;
    Kind kind;
    fs::path on_disk;
  } cases[] = {
      {"Notes/plain.md", Kind::File, vault / "Notes/plain.md"},
      {"Notes", Kind::Folder, vault / "Notes"},
      {"Locked/secret.md", Kind::File, vault / "Locked/secret.md"},
      {"alias/secret.md", Kind::Link, vault / "alias"},
      {"alias", Kind::Link, vault / "alias"},
      {"alias/new.md", Kind::Link, vault / "alias"},
      {"alias/deeper/new.md", Kind::Link, vault / "alias"},
      {"Notes/x.md", Kind::Link, vault / "Notes/x.md"},
      {"Notes/dangling.md", Kind::Link, vault / "Notes/dangling.md"},
      {"Notes/new.md", Kind::Missing, vault / "Notes/new.md"},
      {"Notes/plain.md/x.md", Kind::Missing, vault / "Notes/plain.md/x.md"},
      {"Caf\u00e9/r\u00e9sum\u00e9.md", Kind::File, vault / "Cafe\u0301/re\u0301sume\u0301.md"},
      {"Caf\u00e9/new.md", Kind::Missing, vault / "Cafe\u0301/new.md"},
      {"Notes/caf\u00e9.md", Kind::File, vault / "Notes/caf\u00e9.md"},
      {"Tw\u00e9in/only.md", Kind::File, vault / "Twe\u0301in/only.md"},
      {"Notes/pipe.md", Kind::Other, vault / "Notes/pipe.md"},
      {"Notes/../Locked/secret.md", Kind::Invalid, vault / "Notes/../Locked/secret.md"},
      {std::string("Notes/plain.md\0x", 16), Kind::Invalid, vault / std::string("Notes/plain.md\0x", 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const VaultEntry e = find_vault_entry(vault, c.path);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.path, c.on_disk);
  }
}

TEST(StripBom, RemovesOneLeadingMark) {
  const std::string bom = "\xEF\xBB\xBF";
  // Only the three complete bytes at the very start count: of two marks one stays, and so do the
  // cut-off EF BB and a mark behind other text.
  const Case cases[] = {
      {bom, ""},
      {bom + bom + "x", bom + "x"},
      {bom + "# Title", "# Title"},
      {"\xEF\xBB", "\xEF\xBB"},
      {"x" + bom, "x" + bom},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_bom(c.in), c.out);
}

TEST(EscapeLike, EscapesWildcardsAndTheEscape) {
  // Without the doubling of C++ literals the first row turns 100%_a\b into 100\%\_a\\b. The
  // backslash needs escaping too, or it would change the meaning of the character after it.
  const Case cases[] = {
      {"100%_a\\b", "100\\%\\_a\\\\b"},
      {"plain/path", "plain/path"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_like(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velloran::core
