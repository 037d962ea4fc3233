/*
 * Runs keyword_snippet over a table of texts and compares each result exactly. The expected
 * strings pin a window reaching 40 bytes either side of the match, with "…" marking a cut end.
 * With no occurrence, the window is laid out as if the match were at byte 0, so "zz" keeps 40 + 2
 * = 42 letters.
 */
#include "core/keyword.h"

#include <gtest/gtest.h>

namespace velloran::core {
namespace {

// The count is in copies of `s`, not bytes: 14 copies of a three-byte character give 42 bytes.
// Zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(parts), ...);
  return out;
}

TEST(KeywordSnippet, Table) {
  // In the middle case "needle" starts at byte 101, so the window opens at 61: 39 letters plus the
  // space.
  const std::string a39 = repeat("a", 39), b39 = repeat("b", 39);
  struct Case {
    std::string name;
    std::string text;
    std::string search;
    std::string snippet;
  } cases[] = {
      {"short note, match near the start", "hello world and more", "world", "hello world and more"},
      {"window in the middle",
       cat(repeat("a", 100), " needle ", repeat("b", 100)), "needle",
       cat("…", a39, " needle ", b39, "…")},
      {"no occurrence", repeat("x", 100), "zz", cat(repeat("x", 42), "…")},
      {"empty search", repeat("x", 100), "", cat(repeat("x", 40), "…")},
      {"other letter case", "Hello WORLD", "world", "Hello WORLD"},
      {"edges inside characters move outwards",
       cat(repeat("あ", 30), "key", repeat("い", 30)), "key",
       cat("…", repeat("あ", 14), "key", repeat("い", 14), "…")},
      {"line feeds become spaces", "line one\nline two", "two", "line one line two"},
      {"carriage returns stay", "one\r\ntwo", "two", "one\r two"},
      {"window starting at a line feed", cat("xxxxxxxxxx\n", b39, "needle"), "needle", cat("…", b39, "needle")},
      {"only white space in the window",
       cat("xxxxx", repeat(" ", 95), "\t", repeat(" ", 95), "xxxxx"), "\t", "……"},
      // Lower-casing İ takes three bytes instead of two: the window shifts by the difference.
      {"lower-casing changes lengths", cat(repeat("İ", 30), "needle"), "needle", cat("…", repeat("İ", 5), "needle")},
      {"empty note", "", "x", ""},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, since the loop carries on after one.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keyword_snippet(c.text, c.search), c.snippet);
  }
}

}  // namespace
}  // namespace velloran::core
