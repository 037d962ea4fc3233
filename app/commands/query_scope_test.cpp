// query_notes and the filter-only listing of search_notes against the plain reading of a query:
// every alive note's summary, filtered, sorted and cut in memory by apply_query. The notes are
// chosen where a narrowing in SQL could go wrong: letters whose full lower case differs from
// SQL's ASCII-only folding (a dotted capital I that lowers to two characters, umlauts), tags that fold in ASCII only, LIKE's wildcards in names, folder
// prefixes that are not folders, dates, word counts, backlinks and a note in the trash.
#include <gtest/gtest.h>

#include "app/commands/helpers.h"
#include "app/commands/query_scope.h"
#include "base/unicode.h"
#include "app/vault_test_support.h"
#include "core/notes.h"
#include "query/query.h"

namespace velloran::app {
namespace {

namespace fs = std::filesystem;
using base::Json;

class QueryScopeTest : public testing::VaultAppTest {
 protected:
  void SetUp() override {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Projects/a.md", "---\ntags: [meeting, Ärger]\ncreated: 2024-01-01\n---\n# A\n\none two three four five six\n"},
        {"projects/2024/b.md", "---\ntags: [MEETING]\ncreated: 2024-03-01T09:00:00Z\n---\n[[a]] [[a]] [[c]]\n"},
        {"projects.md", "---\ntags: [meetings]\n---\nplan for [[a]]\n"},
        {"projects-old/c.md", "---\ntags: [ärger]\ncreated: 2023-12-31\n---\n![[a]] [[b]]\n"},
        {"Kelvin/k.md", "---\ntags: [Meeting]\n---\nplain capital\n"},
        {"\u0130stanbul/i.md", "dotted capital\n"},
        {"Mahall\u0130/Taks\u0130.md", "a dotted capital that lowers to an ASCII i and a combining dot\n"},
        {"50%_off/d.md", "---\ntags: [x_y]\n---\nsale\n"},
        {"500off/e.md", "no wildcard here [[d]]\n"},
        {"notes/\u00C4RGER plan.md", "---\ncreated: 2025-06-30\n---\numlaut title words here\n"},
        {"notes/\u00FCn\u00EFcode Title.md", "lower umlauts [[ÄRGER plan]]\n"},
        {"gone.md", "---\ntags: [meeting]\n---\nin the trash\n"},
    };
    const auto root = make_vault("v", files);
    auto t = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const auto& [rel, text] : files) {
      t += std::chrono::minutes(1);
      fs::last_write_time(root / fs::u8path(rel), t);
    }
    auto opened = open(root);
    ASSERT_TRUE(opened) << opened.error().message;
    exec("UPDATE notes SET deleted_at = 1 WHERE path = 'gone.md'");
  }

  // The paths the plain reading keeps: all alive summaries, newest first, through apply_query.
  std::vector<std::string> reference(const query::Query& q) {
    auto pool = open_pool();
    EXPECT_TRUE(pool);
    auto all = core::list_note_summaries(*pool, core::NoteSort::UpdatedDesc, 0, 0);
    EXPECT_TRUE(all);
    std::vector<query::QueryNote> notes;
    for (const auto& s : *all) notes.push_back(query_note_from_summary(s));
    std::vector<std::string> out;
    for (const auto& n : query::apply_query(q, std::move(notes))) out.push_back(n.path);
    return out;
  }

  std::vector<std::string> answered(const std::string& command, const std::string& line, const char* key) {
    const auto a = call(command, {{"query", line}});
    EXPECT_TRUE(a.ok) << line << ": " << a.body.dump();
    std::vector<std::string> out;
    for (const auto& n : a.body) out.push_back(n[key].get<std::string>());
    return out;
  }
};

TEST_F(QueryScopeTest, EveryFilterKeepsWhatTheInMemoryReadingKeeps) {
  const std::vector<std::string> lines = {
      "",
      "tag:meeting",
      "tag:#MEETING",
      "tag:meetings",
      "tag:ärger",
      "tag:Ärger",
      "tag:x_y",
      "tag:x%y",
      "folder:projects",
      "folder:Projects/",
      "folder:",
      "folder:projects/2024",
      "folder:kelvin",
      "folder:\u212Aelvin",
      "folder:istanbul",
      "folder:i\u0307stanbul",
      "folder:\u0130stanbul",
      "folder:50%_off",
      "folder:50%",
      "path:%_",
      "path:_",
      "path:PROJECTS",
      "path:",
      "path:\u00E4rger",
      "path:.MD",
      "path:halli",
      "folder:mahalli",
      "halli",
      "title:taksi",
      "title:\u00E4rger",
      "title:\u00C4RGER",
      "title:\u00DCN\u00CF",
      "title:",
      "title:k",
      "plan",
      "\u00E4rger",
      "KELVIN",
      "\"rger plan\"",
      "created>=2024-01-01",
      "created<2024-03-02",
      "created<=2023-12-31",
      "updated>2000-01-01",
      "updated<2000-01-01",
      "words>4",
      "words<=2",
      "words>-1",
      "links>=2",
      "links<1",
      "links>0 words<10",
      "tag:meeting folder:projects words>1",
      "tag:meeting -x",
      "sort:title limit:3",
      "sort:-links",
      "sort:words folder:notes",
      "limit:0",
      "limit:2 tag:meeting",
  };
  for (const auto& line : lines) {
    auto q = query::parse_query(line);
    ASSERT_TRUE(q) << line;
    EXPECT_EQ(answered("query_notes", line, "path"), reference(*q)) << line;
  }
  // The notes that only full lower-casing, ASCII-only tag folding or literal wildcards find.
  const std::vector<std::pair<std::string, std::vector<std::string>>> found = {
      {"folder:i\u0307stanbul", {"\u0130stanbul/i.md"}},
      {"title:\u00E4rger", {"notes/\u00C4RGER plan.md"}},
      {"tag:\u00C4rger", {"Projects/a.md"}},
      {"folder:50%_off", {"50%_off/d.md"}},
      {"title:taksi", {"Mahall\u0130/Taks\u0130.md"}},
      {"links>=2", {"Projects/a.md"}},
  };
  for (const auto& [line, paths] : found) EXPECT_EQ(answered("query_notes", line, "path"), paths) << line;
}

// The narrowing lets LIKE decide alone for names without these characters, which holds only
// if no other character's lower case brings in an ASCII letter.
TEST(AsciiLowering, NoOtherCharacterLowersToAnAsciiLetter) {
  std::string found;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string one;
    base::append_utf8(one, c);
    const std::string lower = base::to_lower(one);
    if (std::any_of(lower.begin(), lower.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; })) {
      found += one;
    }
  }
  EXPECT_EQ(found, kAsciiLowering);
}

TEST_F(QueryScopeTest, FilterOnlySearchListsWhatTheInMemoryReadingKeeps) {
  for (const std::string line : {"tag:meeting", "folder:kelvin", "title:\u00E4rger sort:title", "links>=1 limit:2"}) {
    auto q = query::parse_query(line);
    ASSERT_TRUE(q) << line;
    EXPECT_EQ(answered("search_notes", line, "note_path"), reference(*q)) << line;
  }
}

}  // namespace
}  // namespace velloran::app
