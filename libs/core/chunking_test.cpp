/*
 * Pins where chunks begin and end and what each carries. The first tests compare only shapes or
 * line ranges, because an id is new on every call; later ones check bytes, words, previews, hashes
 * and ids. Bodies for the length tests are built from repeated lines of known size, so the line at
 * which a limit is reached can be worked out by hand.
 */
#include "core/chunking.h"

#include <gtest/gtest.h>

#include <set>

#include "base/hash.h"
#include "base/ulid.h"

namespace velloran::core {
namespace {

// Joins its arguments with a fold over append, so string literals and std::string objects can be
// mixed in one call.
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(parts), ...);
  return out;
}

// What a chunk covers, without its id and hash.
struct Shape {
  std::string heading_path;
  std::string text;
  int start_line;
  int end_line;

  bool operator==(const Shape&) const = default;
};

// The title is fixed because it affects nothing but the hash, which Shape leaves out.
std::vector<Shape> shapes(std::string_view body) {
  std::vector<Shape> out;
  for (const auto& c : chunk_note(body, "T")) out.push_back({c.heading_path, c.text, c.start_line, c.end_line});
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Shape.
// It prints line feeds as escapes, which keeps a failing chunk on one line.
void PrintTo(const Shape& s, std::ostream* os) {
  *os << "{" << testing::PrintToString(s.heading_path) << ", " << testing::PrintToString(s.text) << ", "
      << s.start_line << "-" << s.end_line << "}";
}

TEST(ChunkNote, HeadingsStartChunksAndFormThePath) {
  struct Case {
    std::string name;
    std::string body;
    std::vector<Shape> chunks;
  } cases[] = {
      {"empty", "", {}},
      {"blank lines only", "\n  \n\t\n", {}},
      {"nested headings",
       "# A\n## B\ntext\n# C\ntext2",
       {{"A", "A\n\n# A", 1, 1}, {"A / B", "A / B\n\n## B\ntext", 2, 3}, {"C", "C\n\n# C\ntext2", 4, 5}}},
      {"text before the first heading",
       "intro\n# H\nx",
       {{"", "intro", 1, 1}, {"H", "H\n\n# H\nx", 2, 3}}},
      {"deeper heading then shallower",
       "### c\n# a\n## b\n",
       {{"c", "c\n\n### c", 1, 1}, {"a", "a\n\n# a", 2, 2}, {"a / b", "a / b\n\n## b", 3, 3}}},
      {"not headings",
       "#A\n####### x\n  # x\n#\n# \n#\tt",
       {{"", "#A\n####### x\n  # x\n#\n# ", 1, 5}, {"t", "t\n\n#\tt", 6, 6}}},
      {"closing hashes stay in the text", "## B ##", {{"B ##", "B ##\n\n## B ##", 1, 1}}},
      {"CRLF",
       "# A\r\ntext\r\n",
       {{"A", "A\n\n# A\r\ntext\r", 1, 2}}},
      {"tilde fence hides a heading",
       "~~~\n# not\n~~~\n# yes",
       {{"", "~~~\n# not\n~~~", 1, 3}, {"yes", "yes\n\n# yes", 4, 4}}},
      {"a backtick fence is closed by tildes",
       "```py\n# not\n~~~\n# yes",
       {{"", "```py\n# not\n~~~", 1, 3}, {"yes", "yes\n\n# yes", 4, 4}}},
      {"an unclosed fence runs to the end", "```\n# no\ntext", {{"", "```\n# no\ntext", 1, 3}}},
      {"indented fence", "  ```\n# no\n  ```", {{"", "  ```\n# no\n  ```", 1, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shapes(c.body), c.chunks);
  }
}

TEST(ChunkNote, LengthLimits) {
  const std::string para(99, 'x');  // 100 with its line
  std::string paragraphs;
  // Each round adds 101: 100 for the paragraph and 1 for the blank line. The 30 lines pass the
  // soft limit once, and the last six form the second chunk.
  for (int i = 0; i < 15; ++i) paragraphs += cat(para, "\n\n");
  // With its line it counts 3001, beyond the hard limit on its own, so the chunk closes right
  // after it without waiting for a blank line.
  const std::string long_line(3000, 'y');
  std::string fenced = "```\n";
  for (int i = 0; i < 50; ++i) fenced += cat(para, "\n\n");
  fenced += "~~~\n";

  struct Case {
    std::string name;
    std::string body;
    std::vector<std::pair<int, int>> lines;  // start and end line of each chunk
  } cases[] = {
      // 12 paragraphs and 12 blank lines make 1212: the 12th blank line closes the chunk.
      {"soft limit at a blank line", paragraphs, {{1, 24}, {25, 30}}},
      {"a long line stays whole and closes its chunk", cat("a\n", long_line, "\nb"), {{1, 2}, {3, 3}}},
      {"a long fence is never cut; the next line closes it", cat(fenced, "after\nmore"), {{1, 103}, {104, 104}}},
      {"a heading after a cut closes nothing", cat(long_line, "\n# H\nx"), {{1, 1}, {2, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int, int>> got;
    // An empty title is hashed as "none" and has no influence on the line ranges.
    for (const auto& chunk : chunk_note(c.body, "")) got.emplace_back(chunk.start_line, chunk.end_line);
    EXPECT_EQ(got, c.lines);
  }
}

TEST(ChunkNote, LimitsCountCharactersNotBytes) {
  // 700 three-byte characters: 701 characters with the line, below the soft limit, though
  // 2101 bytes. Two such lines and a blank line make 1403 characters and close at the blank.
  std::string kana;
  for (int i = 0; i < 700; ++i) kana += "あ";
  const auto chunks = chunk_note(cat(kana, "\n", kana, "\n\nnext"), "");
  ASSERT_EQ(chunks.size(), 2u);
  // The blank third line belongs to the chunk it closes, so "next" starts the second one.
  EXPECT_EQ(chunks[0].end_line, 3);
  EXPECT_EQ(chunks[0].content_preview.size(), 600u);  // 200 characters of three bytes
}

TEST(ChunkNote, BlankChunksAreDroppedWithoutTakingAnIndex) {
  const std::string long_line(1300, 'z');
  const auto chunks = chunk_note(cat(long_line, "\n\n\n\n# H\ny"), "");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].end_line, 2);
  EXPECT_EQ(chunks[1].chunk_idx, 1);
  EXPECT_EQ(chunks[1].start_line, 5);
  EXPECT_EQ(chunks[1].heading_path, "H");
}

TEST(ChunkNote, RangesPreviewAndWords) {
  const std::string body = "intro words here\n\n# Title\r\nbody ^x \n";
  const auto chunks = chunk_note(body, "note");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].start_byte, 0);
  // 16 characters and two line feeds make 18; the range takes in the final line feed that the text
  // leaves out.
  EXPECT_EQ(chunks[0].end_byte, 18);
  EXPECT_EQ(chunks[0].token_count, 3);
  EXPECT_EQ(chunks[0].content_preview, "intro words here\n");
  EXPECT_EQ(chunks[1].start_byte, 18);
  EXPECT_EQ(chunks[1].end_byte, static_cast<int>(body.size()));
  EXPECT_EQ(chunks[1].start_line, 3);
  EXPECT_EQ(chunks[1].end_line, 4);
  // The words are "#", "Title", "body" and "^x"; the carriage return counts as white space.
  EXPECT_EQ(chunks[1].token_count, 4);  // the heading path prefix is not counted
  // The carriage return and the trailing space survive, since text is copied from the body without
  // trimming.
  EXPECT_EQ(chunks[1].text, "Title\n\n# Title\r\nbody ^x ");

  const std::string long_line(250, 'q');
  EXPECT_EQ(chunk_note(long_line, "")[0].content_preview, std::string(200, 'q'));
}

TEST(ChunkNote, HashAndIds) {
  const auto a = chunk_note("# H\nsame text", "Alpha");
  // Same title once trimmed, so b must hash like a, although its id differs.
  const auto b = chunk_note("# H\nsame text", " Alpha ");
  const auto c = chunk_note("# H\nsame text", "Beta");
  const auto blank = chunk_note("# H\nsame text", " \t");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].content_hash, base::sha256_hex("title: Alpha | text: H\n\n# H\nsame text"));
  EXPECT_EQ(b[0].content_hash, a[0].content_hash);
  EXPECT_NE(c[0].content_hash, a[0].content_hash);
  // A title of blanks trims to nothing and is replaced by the word "none" before hashing.
  EXPECT_EQ(blank[0].content_hash, base::sha256_hex("title: none | text: H\n\n# H\nsame text"));
  EXPECT_TRUE(base::is_ulid(a[0].id));
  EXPECT_NE(a[0].id, b[0].id);
}

}  // namespace
}  // namespace velloran::core
