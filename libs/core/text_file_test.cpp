/*
 * Exercises the whole-file reads and writes against real entries in a temporary folder: regular
 * files, links, a FIFO, a device and a folder. One test covers creation that must not overwrite,
 * the other runs a table of paths through one read limit and checks both the error text and
 * whether is_refused_read recognises it.
 */
#include "core/text_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "base/testing/temp_dir.h"

namespace velloran::core {
namespace {

namespace fs = std::filesystem;

TEST(WriteNewFile, NeverReplacesAnything) {
  base::testing::TempDir dir;
  EXPECT_EQ(write_new_file(dir / "new.md", "fresh"), true);
  EXPECT_EQ(read_text_file(dir / "new.md").value(), "fresh");

  // The result holds the value false, which is a success; an error would not compare equal to it.
  EXPECT_EQ(write_new_file(dir / "new.md", "again"), false);
  EXPECT_EQ(read_text_file(dir / "new.md").value(), "fresh");

  // A link is left alone, also one that points nowhere: nothing is written through it.
  fs::create_symlink(dir / "elsewhere.md", dir / "link.md");
  EXPECT_EQ(write_new_file(dir / "link.md", "x"), false);
  EXPECT_FALSE(fs::exists(dir / "elsewhere.md"));

  // Here the result itself is tested, so this passes only for an error, not for a held false.
  EXPECT_FALSE(write_new_file(dir / "missing" / "a.md", "x")) << "a missing folder is an error";
}

TEST(ReadFile, ReadsRegularFilesWithinTheirLimitOnly) {
  base::testing::TempDir dir;
  ASSERT_TRUE(write_whole_file(dir / "small.json", "{}"));
  ASSERT_TRUE(write_whole_file(dir / "large.json", std::string(2000, ' ')));
  fs::create_symlink(dir / "small.json", dir / "link.json");
  fs::create_symlink("/dev/zero", dir / "zero.json");
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.json");
  // small.json fits in 1000 bytes, while the 2000 bytes of large.json are refused from the size
  // alone.
  const ReadLimits limits{1000};
  const struct {
    const char* name;
    std::string result;  // the text, or the error's display text
  } cases[] = {
      {"small.json", "{}"},
      {"link.json", "{}"},  // a link to a regular file is followed
      {"zero.json", "io error: not a regular file"},
      {"pipe.json", "io error: not a regular file"},  // without waiting for a writer
      {"folder.json", "io error: Is a directory (os error 21)"},
      {"large.json", "io error: file larger than 1000 bytes"},
  };
  for (const auto& c : cases) {
    const auto r = read_text_file(dir / c.name, limits);
    EXPECT_EQ(r ? *r : r.error().to_string(), c.result) << c.name;
    // Only the "not a regular file" and "larger than" rows are refusals. The folder's text comes
    // from the system, so is_refused_read must say no to it.
    const bool refused = c.result.starts_with("io error: not") || c.result.find("larger") != std::string::npos;
    EXPECT_EQ(!r && is_refused_read(r.error()), refused) << c.name;
  }
  EXPECT_EQ(read_text_file(dir / "large.json").value().size(), 2000u) << "no limit unless one is given";
  // A missing file is the system's own error, not a refusal.
  EXPECT_FALSE(is_refused_read(read_text_file(dir / "missing.json").error()));
}

}  // namespace
}  // namespace velloran::core
