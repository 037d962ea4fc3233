/*
 * Checks the diff in two ways: against complete expected strings for small inputs, and against the
 * installed GNU diff and patch for longer ones. The fixed strings cover range forms, markers and
 * line ends, and a separate test covers the distance at which hunks merge.
 */
#include "mcp/unified_diff.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_dir.h"

namespace velloran::mcp {
namespace {

using base::testing::run_command;
using base::testing::TempDir;

// Numbered lines from..to, both included, so every line in one call's text is different.
std::string lines(int from, int to, const std::string& tag = "") {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + tag + "\n";
  return s;
}

TEST(UnifiedDiff, HunkRangesAndMarkers) {
  const struct {
    const char* name;
    std::string a, b, want;
  } cases[] = {
      {"equal texts", "a\nb\n", "a\nb\n", ""},
      {"empty old text", "", "x\n", "--- L\n+++ R\n@@ -0,0 +1 @@\n+x\n"},
      {"missing final newline", "a\nb", "a\nb\n", "--- L\n+++ R\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
      {"replacement: removals first", "a\nb\nc\n", "a\nB\nc\n", "--- L\n+++ R\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
      {"crlf against lf", "a\r\n", "a\n", "--- L\n+++ R\n@@ -1 +1 @@\n-a\r\n+a\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(unified_diff(c.a, c.b, "L", "R"), c.want) << c.name;
}

TEST(UnifiedDiff, ChangesSevenLinesApartMakeTwoHunksSixMakeOne) {
  std::string a = lines(1, 20);
  std::string seven = a, six = a;
  // The search text includes the newline, and the length 7 covers it; two-digit lines need 8.
  seven.replace(seven.find("line 3\n"), 7, "LINE 3\n");
  seven.replace(seven.find("line 11\n"), 8, "LINE 11\n");
  six.replace(six.find("line 3\n"), 7, "LINE 3\n");
  six.replace(six.find("line 10\n"), 8, "LINE 10\n");
  auto count_hunks = [](const std::string& d) {
    int n = 0;
    // "@@ -" occurs once in each hunk header, as the closing "@@" is followed by a newline.
    for (std::size_t p = d.find("@@ -"); p != std::string::npos; p = d.find("@@ -", p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count_hunks(unified_diff(a, seven, "L", "R")), 2);
  EXPECT_EQ(count_hunks(unified_diff(a, six, "L", "R")), 1);
}

// On texts whose lines are unique the edit script is unambiguous, so the output must equal
// GNU diff's byte for byte, and GNU patch must rebuild the newer text from it.
TEST(UnifiedDiff, MatchesGnuDiffAndPatchRebuildsTheNewText) {
  if (run_command("command -v diff >/dev/null && command -v patch >/dev/null && echo yes") != "yes\n") {
    GTEST_SKIP() << "diff or patch missing: run scripts/bootstrap";
  }
  const struct {
    const char* name;
    std::string a, b;
  } cases[] = {
      {"middle edit", lines(1, 12), lines(1, 5) + "changed\n" + lines(7, 12)},
      {"head and tail", lines(1, 30), "new head\n" + lines(2, 29) + "new tail\n"},
      {"insert only", lines(1, 4), lines(1, 2) + "inserted\n" + lines(3, 4)},
      {"delete all", lines(1, 3), ""},
      {"no final newline", "a\nb\nc", "a\nB\nc"},
      {"two distant edits", lines(1, 40), lines(1, 9) + "x\n" + lines(11, 29) + "y\n" + lines(31, 40)},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // Binary mode keeps the bytes as they are, which matters for the case without a final newline.
    std::ofstream(dir / "old", std::ios::binary) << c.a;
    std::ofstream(dir / "new", std::ios::binary) << c.b;
    const std::string ours = unified_diff(c.a, c.b, "version 1", "current");
    // The labels replace the file names and times that diff would otherwise print in its header.
    const std::string gnu = run_command("cd '" + dir.path().string() +
                                        "' && diff -u --label 'version 1' --label current old new");
    EXPECT_EQ(ours, gnu) << c.name;
    std::ofstream(dir / "p.diff", std::ios::binary) << ours;
    // patch changes its target in place, so it works on a copy; the copy from the previous case is
    // overwritten.
    std::filesystem::copy_file(dir / "old", dir / "work", std::filesystem::copy_options::overwrite_existing);
    // Starts at a failing value, so an exit status that was never stored cannot pass as 0.
    int rc = -1;
    run_command("patch -s '" + (dir / "work").string() + "' < '" + (dir / "p.diff").string() + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << c.name;
    std::ifstream in(dir / "work", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.b) << c.name;
  }
}

}  // namespace
}  // namespace velloran::mcp
