/*
 * Runs the image map and the path helpers against small trees in temporary folders. Each tree puts
 * entries that must be found beside ones that must not, and the whole map is compared, so an extra
 * entry fails as surely as a missing one.
 */
#include "core/attachments.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_dir.h"

namespace velloran::core {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;

// Creates missing parent folders first, since opening a stream does not.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(ImageMap, NearestToTheRootWinsAndHiddenEntriesAreSkipped) {
  TempDir dir;
  touch(dir / "deep/er/photo.png");
  touch(dir / "Photo.PNG");
  touch(dir / "sub/image.JPEG");
  touch(dir / "sub/image.tiff");
  touch(dir / ".attachments/hidden.png");
  touch(dir / "sub/.png");
  touch(dir / "sub/.dot.png");
  touch(dir / "notes.md");
  touch(dir / "outside/target.gif");
  // Neither link may add an entry: link.gif has no key in the expected map, and target.gif must
  // keep its real path, not one through linkdir.
  fs::create_symlink(dir / "outside/target.gif", dir / "link.gif");
  fs::create_directory_symlink(dir / "outside", dir / "linkdir");

  const ImageNameMap map = vault_image_map(dir.path());
  EXPECT_EQ(map, (ImageNameMap{
                     {"photo.png", "Photo.PNG"},
                     {"image.jpeg", "sub/image.JPEG"},
                     {"target.gif", "outside/target.gif"},
                 }));
}

TEST(ImageMap, SameDepthKeepsTheFirstMetAndHiddenRootIsEmpty) {
  TempDir dir;
  touch(dir / "a/x.png");
  touch(dir / "b/x.png");
  const ImageNameMap map = vault_image_map(dir.path());
  ASSERT_EQ(map.size(), 1u);
  // The order of a directory listing is unspecified, so either path is right as long as there is
  // just one.
  EXPECT_TRUE(map.at("x.png") == "a/x.png" || map.at("x.png") == "b/x.png");

  touch(dir / ".vault/y.png");
  // The hidden folder is the root itself here, so its image is ignored even though the walk would
  // not meet ".vault" as an entry.
  EXPECT_TRUE(vault_image_map(dir / ".vault").empty());
  // A root that cannot be opened gives an empty map, not an exception.
  EXPECT_TRUE(vault_image_map(dir / "missing").empty());
}

TEST(Attachments, RelPathStringAndExistence) {
  struct Case {
    fs::path in;
    std::string out;
  } cases[] = {
      {fs::path("assets") / "a.png", "assets/a.png"},
      {"", ""},
      {"./a/../b.png", "a/b.png"},
      {"/abs/x.png", "abs/x.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(rel_path_string(c.in), c.out) << c.in;

  TempDir dir;
  EXPECT_TRUE(attachment_exists(dir.path()));
  EXPECT_FALSE(attachment_exists(dir / "missing.png"));
}

}  // namespace
}  // namespace velloran::core
