#include "core/text_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_dir.h"

namespace velloran::core {
namespace {

namespace fs = std::filesystem;

TEST(WriteNewFile, NeverReplacesAnything) {
  base::testing::TempDir dir;
  EXPECT_EQ(write_new_file(dir / "new.md", "fresh"), true);
  EXPECT_EQ(read_text_file(dir / "new.md").value(), "fresh");

  EXPECT_EQ(write_new_file(dir / "new.md", "again"), false);
  EXPECT_EQ(read_text_file(dir / "new.md").value(), "fresh");

  // A link is left alone, also one that points nowhere: nothing is written through it.
  fs::create_symlink(dir / "elsewhere.md", dir / "link.md");
  EXPECT_EQ(write_new_file(dir / "link.md", "x"), false);
  EXPECT_FALSE(fs::exists(dir / "elsewhere.md"));

  EXPECT_FALSE(write_new_file(dir / "missing" / "a.md", "x")) << "a missing folder is an error";
}

}  // namespace
}  // namespace velloran::core
