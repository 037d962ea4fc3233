#include <gtest/gtest.h>

#include "query/query.h"

namespace velloran::query {
namespace {

constexpr std::int64_t kJan1 = 1'704'067'200'000;  // 2024-01-01 00:00 UTC
constexpr std::int64_t kHour = 3'600'000;

QueryNote note(std::string id, std::string path, std::string title,
               std::vector<std::string> tags, std::int64_t created, std::int32_t words,
               std::int32_t links) {
  return QueryNote{std::move(id), std::move(path), std::move(title), std::move(tags),
                   created,        created + kHour,   words,            links};
}

// A small vault, in the caller's order (the order ties must keep).
std::vector<QueryNote> vault() {
  return {
      note("a", "Projects/a.md", "Alpha Plan", {"recipes"}, kJan1 + 9 * kHour, 10, 2),
      note("b", "projects/2024/b.md", "Beta", {"RECIPES", "x"}, kJan1 - 24 * kHour, 250, 0),
      note("c", "projects.md", "Projects overview", {}, kJan1, 10, 5),
      note("d", "projects-old/c.md", "\xC3\x84rger notes", {"\xC3\xA4rger"}, -5, 0, 2),
      note("e", "Daily/2024-01-01.md", "", {"Recipes/Sub"}, kJan1 + 48 * kHour, 10, 0),
  };
}

std::vector<std::string> run(std::string_view line, std::vector<QueryNote> notes = vault()) {
  auto q = parse_query(line);
  EXPECT_TRUE(q.has_value()) << line;
  if (!q) return {};
  std::vector<std::string> ids;
  for (const QueryNote& n : apply_query(*q, std::move(notes))) ids.push_back(n.id);
  return ids;
}

using Ids = std::vector<std::string>;

TEST(QueryMatching, EachFilterKind) {
  struct Case {
    std::string line;
    Ids ids;
  } cases[] = {
      {"", {"a", "b", "c", "d", "e"}},
      // Tags: whole tag, ASCII letters folded, nothing else folded.
      {"tag:#Recipes", {"a", "b"}},
      {"tag:recipe", {}},
      {"tag:recipes/sub", {"e"}},
      {"tag:\xC3\x84rger", {}},
      {"tag:\xC3\xA4rger", {"d"}},
      // Folders: a path prefix ending in "/", sub-folders included.
      {"folder:projects", {"a", "b"}},
      {"folder:PROJECTS/2024", {"b"}},
      {"folder:projects/", {}},
      {"folder:", {}},
      // Path, title and free text: substring of the fully lower-cased text.
      {"path:2024", {"b", "e"}},
      {"path:", {"a", "b", "c", "d", "e"}},
      {"title:", {"a", "b", "c", "d", "e"}},
      {"title:PLAN", {"a"}},
      {"title:\xC3\xA4RG", {"d"}},  // Ä is folded by full lower-casing
      {"plan", {"a"}},
      {"daily", {"e"}},
      {"projects", {"a", "b", "c", "d"}},
      {"\"alpha plan\"", {"a"}},
      {"\"\"", {"a", "b", "c", "d", "e"}},
      // Comparisons: the note's value is the left operand.
      {"created<=2024-01-01", {"b", "c", "d"}},
      {"created>2024-01-01", {"a", "e"}},
      {"created<1970-01-01", {"d"}},
      {"updated>=2024-01-02", {"e"}},
      {"words>-5", {"a", "b", "c", "d", "e"}},
      {"words>=250", {"b"}},
      {"words<10", {"d"}},
      {"links>=2", {"a", "c", "d"}},
      {"links<=0", {"b", "e"}},
      // Every filter must match.
      {"tag:recipes folder:projects words>100", {"b"}},
      {"projects alpha", {"a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.line), c.ids) << c.line;
}

TEST(QueryMatching, PreparedFiltersOnSingleNotes) {
  const auto filters = [](std::string_view line) { return prepare_filters(parse_query(line)->filters); };
  const QueryNote n = vault()[0];
  EXPECT_TRUE(note_matches({}, n));
  EXPECT_TRUE(note_matches(filters("folder:Projects title:alpha"), n));
  EXPECT_FALSE(note_matches(filters("folder:Projects title:beta"), n));
  // Full lower-casing of the title: U+0130 becomes "i" + U+0307, so "istanbul" is not in it.
  QueryNote dotted = n;
  dotted.title = "\xC4\xB0stanbul";
  EXPECT_TRUE(note_matches(filters("title:i\xCC\x87stanbul"), dotted));
  EXPECT_FALSE(note_matches(filters("title:istanbul"), dotted));
}

TEST(QuerySorting, StableByEachKey) {
  std::vector<QueryNote> notes = vault();
  notes.push_back(note("f", "z.md", "alpha", {}, kJan1, 10, 2));
  struct Case {
    std::string line;
    Ids ids;
  } cases[] = {
      {"sort:created", {"d", "b", "c", "f", "a", "e"}},
      {"sort:-created", {"e", "a", "c", "f", "b", "d"}},
      {"sort:-updated", {"e", "a", "c", "f", "b", "d"}},
      // Ties keep the given order in both directions.
      {"sort:words", {"d", "a", "c", "e", "f", "b"}},
      {"sort:-words", {"b", "a", "c", "e", "f", "d"}},
      {"sort:links", {"b", "e", "a", "d", "f", "c"}},
      {"sort:-links", {"c", "a", "d", "f", "b", "e"}},
      // Lower-cased titles, bytewise: "" < "alpha" < "alpha plan" < "beta" < "projects..."
      // < "ärger" (0xC3 sorts after ASCII).
      {"sort:title", {"e", "f", "a", "b", "c", "d"}},
      {"sort:-TITLE", {"d", "c", "b", "a", "f", "e"}},
      {"folder:projects sort:-words", {"b", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.line, notes), c.ids) << c.line;
}

TEST(QueryLimit, CutsAfterFilterAndSort) {
  struct Case {
    std::string line;
    Ids ids;
  } cases[] = {
      {"limit:0", {}},
      {"limit:2", {"a", "b"}},
      {"limit:5", {"a", "b", "c", "d", "e"}},
      {"limit:18446744073709551615", {"a", "b", "c", "d", "e"}},
      {"sort:-words limit:2", {"b", "a"}},
      {"folder:projects limit:1", {"a"}},
      {"tag:nothing limit:3", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.line), c.ids) << c.line;
}

TEST(QueryApply, EmptyQueryKeepsNotesWhole) {
  EXPECT_EQ(apply_query(Query{}, vault()), vault());
}

}  // namespace
}  // namespace velloran::query
