/*
 * Checks the file operations on real files in temporary folders, by comparing content, permission
 * bits and error codes. The tests of atomic_replace also list the folder afterwards, since a
 * leftover temporary file would appear there. Failures are provoked with missing folders, links,
 * read-only files and, for the write step, a lowered file-size limit.
 */
#include "platform/files.h"

#include <fstream>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>

#include "base/testing/temp_dir.h"
#include "platform/testing/file_checks.h"

namespace velloran::platform {
namespace {

namespace fs = std::filesystem;
using testing::file_mode;
using testing::read_all;
using base::testing::TempDir;

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted to compare with literal
  // lists.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CanonicalPath, EveryWayOfNamingAFolderGivesOnePath) {
  TempDir tmp;
  // The temporary folder is made canonical first, because its own path may contain a link and the
  // expected value must not.
  const fs::path real = canonical_path(tmp.path()).value() / "Notes";
  fs::create_directory(real);
  fs::create_directory_symlink(real, tmp.path() / "link");
  for (const std::string& spelling : {real.string(), real.string() + "/", real.string() + "/.",
                                      (tmp.path() / "Notes" / ".." / "Notes").string(),
                                      (tmp.path() / "link").string()}) {
    auto got = canonical_path(spelling);
    ASSERT_TRUE(got) << spelling;
    EXPECT_EQ(*got, real) << spelling;
  }
  auto missing = canonical_path(tmp.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(PathText, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(path_text("/a/\xC3\xA9"), "/a/\xC3\xA9");
  // The byte 0xFF never occurs in UTF-8, so it becomes U+FFFD, which is EF BF BD. The literals are
  // split because 'b' is a hex digit and would otherwise be read as part of the escape.
  EXPECT_EQ(path_text("/a/\xFF" "b"), "/a/\xEF\xBF\xBD" "b");
}

TEST(AtomicReplace, ReplacesContentKeepingModeAndLeavesNoTemporary) {
  TempDir tmp;
  const fs::path target = tmp.path() / "state.json";
  // The old text is longer than the new one, so any bytes left over from it would show in the
  // comparison.
  write(target, "old content that is longer");
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(atomic_replace(target, "new"));
  EXPECT_EQ(read_all(target), "new");
  // The mode comes from the fchmod on the temporary file, before the rename puts that file in the
  // target's place.
  EXPECT_EQ(file_mode(target), 0640u);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"state.json"});

  const fs::path fresh = tmp.path() / "fresh";
  ASSERT_TRUE(atomic_replace(fresh, ""));
  EXPECT_EQ(read_all(fresh), "");
}

TEST(AtomicReplace, FailureLeavesTargetAndNoTemporary) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "dir");
  write(tmp.path() / "dir" / "inside", "kept");
  // A file cannot be renamed over a folder: the rename step fails.
  auto r = atomic_replace(tmp.path() / "dir", "x");
  ASSERT_FALSE(r);
  // This error comes from may_replace, which refuses a folder before a temporary file is created.
  EXPECT_EQ(r.error(), std::errc::is_a_directory);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"dir"});
  EXPECT_EQ(read_all(tmp.path() / "dir" / "inside"), "kept");

  auto missing = atomic_replace(tmp.path() / "no" / "file", "x");
  ASSERT_FALSE(missing);
  // A missing target passes may_replace, so the error arises when the temporary file is opened in
  // the folder that does not exist.
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(AtomicReplace, LinksAndReadOnlyFilesStayAsTheyAre) {
  TempDir tmp;
  write(tmp.path() / "real.md", "real");
  fs::create_symlink("real.md", tmp.path() / "link.md");
  write(tmp.path() / "frozen.md", "frozen");
  ::chmod((tmp.path() / "frozen.md").c_str(), 0444);
  struct Case {
    std::string name;
    std::errc error;
  } cases[] = {
      {"link.md", std::errc::too_many_symbolic_link_levels},
      {"frozen.md", std::errc::permission_denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = atomic_replace(tmp.path() / c.name, "new");
    ASSERT_FALSE(r);
    // The link is refused because lstat looks at the link itself. Mode 0444 has no write bit, so
    // frozen.md is refused even when the tests run as root.
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(fs::is_symlink(tmp.path() / "link.md"));
  EXPECT_EQ(read_all(tmp.path() / "real.md"), "real");
  EXPECT_EQ(read_all(tmp.path() / "frozen.md"), "frozen");
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"frozen.md", "link.md", "real.md"}));
}

TEST(AtomicReplace, TemporaryNamesAreRecognisable) {
  TempDir tmp;
  // A long name still leaves room for the rest of the temporary name.
  std::string long_name;
  while (long_name.size() < 240) long_name += "\u00e9";
  long_name += ".md";
  for (const std::string& name : {std::string("n.md"), long_name}) {
    ASSERT_TRUE(atomic_replace(tmp.path() / name, "x")) << name;
  }
  // The temporary file of a write that was cut short, and names that only look alike.
  struct Case {
    std::string name;
    bool temp;
  } cases[] = {
      {".n.md.1234.0.velloran-tmp", true},
      {".velloran-tmp", false},
      {"n.md.velloran-tmp", false},
      {".n.md.1234.0.tmp", false},
      {"n.md", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_write_temp_name(c.name), c.temp) << c.name;
}

TEST(WritePrivateFile, OwnerOnlyForNewAndExistingFiles) {
  TempDir tmp;
  const fs::path fresh = tmp.path() / "token";
  ASSERT_TRUE(write_private_file(fresh, "secret"));
  EXPECT_EQ(read_all(fresh), "secret");
  EXPECT_EQ(file_mode(fresh), 0600u);

  const fs::path existing = tmp.path() / "existing";
  write(existing, "a much longer previous text");
  ::chmod(existing.c_str(), 0644);
  ASSERT_TRUE(write_private_file(existing, "short"));
  EXPECT_EQ(read_all(existing), "short");
  EXPECT_EQ(file_mode(existing), 0600u);
}

TEST(WritePrivateFile, ReportsTheCreateStep) {
  TempDir tmp;
  auto r = write_private_file(tmp.path() / "missing" / "token", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, PrivateWriteError::Step::Create);
  EXPECT_EQ(r.error().error, std::errc::no_such_file_or_directory);
}

TEST(WritePrivateFile, ReportsTheWriteStep) {
  // A file-size limit of zero lets the file be created but fails the write with EFBIG.
  TempDir tmp;
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process; when it is ignored, the write returns EFBIG instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit zero = old;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be restored without
  // extra rights.
  zero.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &zero), 0);
  auto r = write_private_file(tmp.path() / "token", "x");
  ::setrlimit(RLIMIT_FSIZE, &old);
  // Limit and handler are restored before the assertions, because a failed ASSERT leaves the test
  // at once and later tests would inherit the zero limit.
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, PrivateWriteError::Step::Write);
  EXPECT_EQ(r.error().error, std::errc::file_too_large);
  // The file stays after a failed write, but it is already private because the mode is set before
  // any byte is written.
  EXPECT_EQ(file_mode(tmp.path() / "token"), 0600u);
}

TEST(RenameNoReplace, NeverReplacesAnExistingTarget) {
  TempDir tmp;
  write(tmp.path() / "a", "A");
  write(tmp.path() / "b", "B");
  auto r = rename_no_replace(tmp.path() / "a", tmp.path() / "b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::file_exists);
  EXPECT_EQ(read_all(tmp.path() / "a"), "A");
  EXPECT_EQ(read_all(tmp.path() / "b"), "B");

  ASSERT_TRUE(rename_no_replace(tmp.path() / "a", tmp.path() / "c"));
  EXPECT_FALSE(fs::exists(tmp.path() / "a"));
  EXPECT_EQ(read_all(tmp.path() / "c"), "A");
}

TEST(CurrentExe, IsThisTestProgram) {
  auto exe = current_exe();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  // This must match the file name of the built test program, so renaming that program means
  // changing it here.
  EXPECT_EQ(exe->filename(), "velloran_platform_tests");
}

}  // namespace
}  // namespace velloran::platform
