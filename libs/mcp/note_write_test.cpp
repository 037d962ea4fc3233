#include "mcp/note_write.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/testing/temp_dir.h"

namespace velloran::mcp {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FolderPath, CanonicalFormAndReach) {
  base::testing::TempDir dir;
  fs::create_directories(dir / "in/sub");
  fs::create_directory_symlink(fs::temp_directory_path(), dir / "in/out");
  struct Case {
    std::string arg;
    std::string canonical;
    bool reachable;
  };
  const Case cases[] = {
      {" /in//./sub/ ", "in/sub", true},
      {"in/cafe\u0301", "in/caf\u00e9", true},
      {".trash", ".trash", false},
      {"in/.hidden", "in/.hidden", false},
      {".velloran/x", ".velloran/x", false},
      {"in/../..", "in/../..", false},
      {"in/out", "in/out", false},
      {"in/out/deeper", "in/out/deeper", false},
      {std::string("in/a\0b", 6), std::string("in/a\0b", 6), false},
      {"in/.plan.md/x", "in/.plan.md/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_folder_path(c.arg), c.canonical) << c.arg;
    EXPECT_EQ(is_reachable_folder_path(dir.path(), c.canonical), c.reachable) << c.arg;
  }
}

TEST(CreateExclusive, NeverReplacesAFile) {
  base::testing::TempDir dir;
  ASSERT_TRUE(create_exclusive(dir / "n.md", "first").has_value());
  EXPECT_EQ(read_all(dir / "n.md"), "first");
  auto again = create_exclusive(dir / "n.md", "second");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), std::errc::file_exists);
  EXPECT_EQ(read_all(dir / "n.md"), "first");
  // A link at the path counts as something there, even when it points nowhere.
  fs::create_symlink(dir / "nowhere.md", dir / "link.md");
  EXPECT_FALSE(create_exclusive(dir / "link.md", "x").has_value());
  EXPECT_FALSE(fs::exists(dir / "nowhere.md"));
  EXPECT_FALSE(create_exclusive(dir / "missing/n.md", "x").has_value());
}

TEST(NoteFileOnDisk, FindsTheDecomposedName) {
  base::testing::TempDir dir;
  fs::create_directories(dir / "n");
  std::ofstream(dir / "n/cafe\u0301.md") << "x";
  EXPECT_EQ(note_file_on_disk(dir.path(), "n/caf\u00e9.md"), dir / "n/cafe\u0301.md");
  EXPECT_TRUE(anything_at(dir.path(), "n/caf\u00e9.md"));
  EXPECT_EQ(note_file_on_disk(dir.path(), "n/new.md"), dir / "n/new.md");
  EXPECT_FALSE(anything_at(dir.path(), "n/new.md"));
}

}  // namespace
}  // namespace velloran::mcp
