/*
 * Runs the read tools against a small vault whose links, tags, locks, versions and vectors are put
 * straight into the database. ReadToolsTest::SetUp builds notes that are visible, locked
 * themselves or below a locked folder, and the tests add the rows they need. Many expectations
 * compare the whole answer as text, so field order and exact error wording are part of what is
 * checked. A change to the shared notes shifts counts and lists in several tests at once.
 */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // argument records named by their set fields only
#include <gtest/gtest.h>

#include <cstring>

#include "mcp/read_note.h"
#include "mcp/related.h"
#include "mcp/testing/tool_fixture.h"

namespace velloran::mcp {
namespace {

using testing::ToolFixture;

// In the fifth case the first "## Intro" lies inside a fence and is passed over. After the second
// one, "~~~" opens a fence that "```" closes, so "## B" is plain content and "# C" ends the
// section. In the last case the heading with empty text still ends section A.
TEST(HeadingSection, SectionsEndAtTheSameOrHigherLevelOutsideFences) {
  const std::string note = "# Title\n## Intro\ntext\n### Sub\nmore\n## Next\nend";
  const struct {
    std::string text, wanted;
    std::optional<std::string> want;
  } cases[] = {
      {note, "Intro", "## Intro\ntext\n### Sub\nmore"},
      {note, "Next", "## Next\nend"},
      {note, "intro", std::nullopt},
      {note, "## Intro", std::nullopt},
      {"```\n## Intro\n```\n## Intro\na\n~~~\n## B\n```\nb\n# C\n", "Intro", "## Intro\na\n~~~\n## B\n```\nb"},
      {"## A\nx\n## \ny\n", "A", "## A\nx"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_heading_section(c.text, c.wanted), c.want) << c.wanted;
  // The closing hash of "## B #" stays in the text, "## " is listed as an empty name, and "#nope"
  // has no space and is left out.
  EXPECT_EQ(list_headings("# A\n```\n# no\n```\n## B #\n## \n#nope\n"),
            (std::vector<std::string>{"\"A\"", "\"B #\"", "\"\""}));
}

// Three notes are open to the tools: a.md, b.md and c.md. The other three are closed, one by its
// own lock and two by the lock on the folder "sealed", one of them a level deeper.
class ReadToolsTest : public ToolFixture {
 protected:
  void SetUp() override {
    ToolFixture::SetUp();
    // The time is in milliseconds, so 1000 reads back as one second past the epoch. The text is 35
    // characters long, the total_chars expected below.
    note("01A", "a.md", "Alpha", "# Alpha\n## Intro\nhello\n## Next\nbye\n", 1000);
    // Has no title of its own; the tools then show "b", from the file name.
    note("01B", "b.md", std::nullopt, "links\n", 2000);
    note("01C", "c.md", "Gamma", "c\n", 3000);
    // The last argument locks the note itself.
    note("01L", "locked.md", "Secret", "secret\n", 4000, 1);
    note("01F", "sealed/in.md", "Sealed", "sealed\n", 5000);
    note("01G", "sealed/deep/er.md", "Deeper", "deeper\n", 6000);
    sql_exec("INSERT INTO folder_locks (path, locked_at) VALUES ('sealed', 0)");
    // a.md gets four backlinks, three of them from closed notes, so the tools may report only one.
    for (const char* src : {"01B", "01L", "01F", "01G"}) {
      sql_exec("INSERT INTO links (source_id, target_id, target_text, link_type) VALUES (?, '01A', 'a', 'wikilink')",
               src);
    }
    // With the link to a.md above and the dangling one below, b.md has five outgoing links, two of
    // which lead to closed notes.
    for (const auto& [target, text] : {std::pair{"01L", "locked"}, {"01G", "er"}, {"01C", "c"}}) {
      sql_exec("INSERT INTO links (source_id, target_id, target_text, link_type) VALUES ('01B', ?, ?, 'wikilink')",
               target, text);
    }
    // A link with no target at all, to compare with the links to closed notes: both must look
    // alike in the answers.
    sql_exec("INSERT INTO links (source_id, target_id, target_text, link_type) VALUES ('01B', NULL, 'gone', 'wikilink')");
    // "beta" is on two open notes and a closed one; "secret" and "deep" are on closed notes alone.
    for (const auto& [id, tag] : {std::pair{"01A", "beta"}, {"01A", "alpha"}, {"01C", "beta"}, {"01L", "secret"},
                                  {"01G", "beta"}, {"01G", "deep"}}) {
      sql_exec("INSERT INTO tags (note_id, tag) VALUES (?, ?)", id, tag);
    }
  }
};

TEST_F(ReadToolsTest, ReadNoteGivesBodyAndMetadataWithLockedBacklinksLeftOut) {
  // The heading line and its newline take 9 characters, so a limit of 10 leaves just the "h" of
  // "hello". The blank and the slash before the path disappear from the returned path.
  const Json r = json_of(read_note(server_, {.path = " /a.md", .heading = "Intro", .max_chars = 10}));
  EXPECT_EQ(r.dump(),
            R"({"path":"a.md","body":"## Intro\nh","total_chars":35,"truncated":true,"title":"Alpha",)"
            R"("tags":["alpha","beta"],"created_at":"1970-01-01T00:00:01Z","updated_at":"1970-01-01T00:00:01Z",)"
            R"("word_count":3,"backlink_count":1,"starred":false})");
  // A file the index did not hold (another program wrote it while nothing watched) is indexed
  // before it is answered for, as the folder watcher would have done.
  write_file("unindexed.md", "plain");
  // The limit equals the length of "plain", so the body comes back whole.
  const Json unindexed = json_of(read_note(server_, {.path = "unindexed.md", .max_chars = 5}));
  EXPECT_EQ(unindexed.at("body"), "plain");
  EXPECT_EQ(unindexed.at("title"), "unindexed");
  EXPECT_EQ(text_of(read_note(server_, {.path = "a.md", .heading = "Nope"})),
            "ERR -32602 heading not found: \"Nope\" in a.md. Available headings: \"Alpha\", \"Intro\", \"Next\"");
  // The message quotes the path as given, leading blank included, hence the two spaces.
  EXPECT_EQ(text_of(read_note(server_, {.path = " x.md"})),
            "ERR -32602 not found:  x.md — use search_notes or list_notes to locate the note");
  // The field is present as an empty array when there is nothing related to show.
  EXPECT_EQ(json_of(read_note(server_, {.path = "a.md", .include_related = true})).at("related"), Json::array());
}

// Every read tool, asked about a locked note, a note in a locked folder or one two levels
// below it, refuses with the exact text or leaves the note out entirely.
TEST_F(ReadToolsTest, LockedNotesLeakThroughNothing) {
  const std::pair<std::string, std::string> locked[] = {
      {"locked.md", "is locked"}, {"sealed/in.md", "is under a locked folder"}, {"sealed/deep/er.md", "is under a locked folder"}};
  for (const auto& [path, why] : locked) {
    const std::string want = "ERR -32602 locked: '" + path + "' " + why + " (this note is not accessible from MCP)";
    EXPECT_EQ(text_of(read_note(server_, {.path = path})), want);
    EXPECT_EQ(text_of(note_links(server_, {.path = path})), want);
    EXPECT_EQ(text_of(related_notes(server_, {.path = path})), want);
    EXPECT_EQ(text_of(note_history(server_, {.path = path})), want);
    // No versions are stored in this test, so the refusal has to come before the version is looked
    // up; the same holds for the diff below.
    EXPECT_EQ(text_of(note_version(server_, {.path = path, .version_id = 1})), want);
    EXPECT_EQ(text_of(note_diff(server_, {.path = path, .from = 1})), want);
  }
  // b.md links to closed notes and a.md is linked from them, so both directions of a leak are
  // covered.
  const std::string everything = text_of(list_notes(server_, {})) + text_of(list_tags(server_)) +
                                 text_of(list_folders(server_)) + text_of(note_links(server_, {.path = "b.md"})) +
                                 text_of(note_links(server_, {.path = "a.md"}));
  // Titles, tags and parts of paths, in both spellings where they differ, because the search is
  // case-sensitive.
  for (const char* leak : {"locked", "Secret", "sealed", "Sealed", "Deeper", "secret", "deep"}) {
    // "locked" and "er" appear only as link texts of b.md, which stay unresolved.
    if (std::strcmp(leak, "locked") == 0) continue;
    EXPECT_EQ(everything.find(leak), std::string::npos) << leak << " in " << everything;
  }
  // Title, file name and path of closed notes must all get the answer an unknown name gets, which
  // does not reveal that the note exists.
  for (const char* name : {"Secret", "locked", "sealed/in", "Deeper", "er"}) {
    EXPECT_EQ(text_of(resolve_note(server_, {.name = name})),
              std::string("ERR -32602 no note matches \"") + name + "\" — use search_notes to find it by content");
  }
}

TEST_F(ReadToolsTest, NoteLinksShowsLockedTargetsAsUnresolved) {
  // Sorted by link text. "er" and "locked" lead to existing but closed notes and carry no path or
  // title, just like "gone"; they still count towards the five.
  EXPECT_EQ(text_of(note_links(server_, {.path = "b.md"})),
            R"({"path":"b.md","backlink_count":0,"backlinks":[],"outgoing_count":5,"outgoing":[)"
            R"({"text":"a","path":"a.md","title":"Alpha","resolved":true},{"text":"c","path":"c.md","title":"Gamma","resolved":true},{"text":"er","resolved":false},)"
            R"({"text":"gone","resolved":false},{"text":"locked","resolved":false}]})");
  // Of the four stored backlinks only the one from b.md remains.
  EXPECT_EQ(text_of(note_links(server_, {.path = "a.md"})),
            R"({"path":"a.md","backlink_count":1,"backlinks":[{"path":"b.md","title":"b"}],"outgoing_count":0,"outgoing":[]})");
}

TEST_F(ReadToolsTest, ListNotesPagesAfterLockedNotesAreRemoved) {
  const auto paths = [&](const ListArgs& args) {
    std::string out;
    const Json r = json_of(list_notes(server_, args));
    for (const auto& n : r.at("notes")) out += n.at("path").get<std::string>() + " ";
    return out;
  };
  EXPECT_EQ(paths({}), "a.md b.md c.md ");
  // Closed notes are taken out before the limit and offset apply; otherwise pages could come back
  // short or empty.
  EXPECT_EQ(paths({.limit = 2}), "a.md b.md ");
  EXPECT_EQ(paths({.limit = 2, .offset = 2}), "c.md ");
  // The sort name is accepted in capitals and a limit of 0 acts as 1. The closed notes are newer,
  // at 4000 to 6000, yet c.md at 3000 comes first.
  EXPECT_EQ(paths({.sort = "UPDATED_DESC", .limit = 0}), "c.md ");
  // The bound is inclusive: b.md was updated at exactly 2000 ms.
  EXPECT_EQ(paths({.updated_since = "1970-01-01T00:00:02Z"}), "b.md c.md ");
  // A date that cannot be parsed filters nothing and raises no error.
  EXPECT_EQ(paths({.updated_since = "yesterday"}), "a.md b.md c.md ");
  // "%" and "_" are wildcards in SQL LIKE: unescaped, "100%_done" would also match "100xxdone", so
  // the second note must stay out.
  note("01P", "100%_done/p.md", "P", std::nullopt);
  note("01Q", "100xxdone/q.md", "Q", std::nullopt);
  EXPECT_EQ(paths({.folder = " /100%_done/ "}), "100%_done/p.md ");
  const Json r = json_of(list_notes(server_, {.limit = 1}));
  // Counts the notes on this page, not all that match.
  EXPECT_EQ(r.at("count"), 1);
  // "notes" comes before "count", which shows that keys keep their insertion order and are not
  // sorted.
  EXPECT_EQ(r.begin().key(), "notes");
}

TEST_F(ReadToolsTest, ResolveNoteNormalisesTheName) {
  note("01N1", "Note.md", "Other", std::nullopt);
  note("01N2", "x/Note.md", "Other", std::nullopt);
  note("01N3", "y/z/Note.md", "Other", std::nullopt);
  // Brackets, heading and shown text are stripped before matching. The titles are "Other", so the
  // three hits come from the file name; the first candidate supplies the path.
  EXPECT_EQ(text_of(resolve_note(server_, {.name = "  [[Note#Heading|shown]]  "})),
            R"({"path":"Note.md","ambiguous":true,"candidates":[{"path":"Note.md","title":"Other"},)"
            R"({"path":"x/Note.md","title":"Other"},{"path":"y/z/Note.md","title":"Other"}]})");
  // A title matches regardless of case.
  EXPECT_EQ(text_of(resolve_note(server_, {.name = "alpha"})),
            R"({"path":"a.md","ambiguous":false,"candidates":[{"path":"a.md","title":"Alpha"}]})");
  // Nothing is left of these names once the link syntax, slashes and blanks are removed.
  for (const char* empty : {"#Heading", "^block", "[[]]", "/", "   "}) {
    EXPECT_EQ(text_of(resolve_note(server_, {.name = empty})), "ERR -32602 name must not be empty") << empty;
  }
}

TEST_F(ReadToolsTest, TagsAndFoldersCountOnlyVisibleNotes) {
  // The closed note's "beta" is not counted, and tags found solely on closed notes are missing
  // altogether.
  EXPECT_EQ(text_of(list_tags(server_)), R"({"count":2,"tags":[{"tag":"beta","count":2},{"tag":"alpha","count":1}]})");
  std::filesystem::create_directories(vault() / "empty");
  // A folder below a hidden one must be left out too, though its own name has no dot.
  std::filesystem::create_directories(vault() / "x/.drafts/in");
  std::filesystem::create_directories(vault() / ".obsidian");
  std::filesystem::create_directories(vault() / "a-c");
  note("01X1", "x/one.md", "1", std::nullopt);
  note("01X2", "x/y/two.md", "2", std::nullopt);
  // Locked, so it counts neither for x/y nor for x.
  note("01X3", "x/y/three.md", "3", std::nullopt, 0, 1);
  std::filesystem::create_directories(vault() / "x/y");
  // Counts include subfolders: x has one.md and y/two.md. Folders without notes are listed with 0,
  // and the locked folder does not appear.
  EXPECT_EQ(text_of(list_folders(server_)),
            R"({"folders":[{"path":"a-c","note_count":0},{"path":"empty","note_count":0},)"
            R"({"path":"x","note_count":2},{"path":"x/y","note_count":1}]})");
}

TEST_F(ReadToolsTest, HistoryVersionsAndDiff) {
  // Versions 2 and 3 share a time, so their order depends on the id. Version 2 has 5 characters in
  // 6 bytes, which tells the two counts apart.
  for (const auto& [id, at, text] : {std::tuple{1, 0, "line 1\nline 2\n"}, {2, 100, "caf\u00e9!"}, {3, 100, "a\r\n"}}) {
    sql_exec("INSERT INTO note_history (id, note_id, saved_at, content) VALUES (?, '01A', ?, ?)", id, at, text);
  }
  // Belongs to another note, so asking for it through a.md must fail like an unknown id.
  sql_exec("INSERT INTO note_history (id, note_id, saved_at, content) VALUES (9, '01C', 5, 'other')");
  // A limit of 0 acts as 1, the total still covers all three versions, and the higher id wins the
  // tie. Saved times are in seconds: 100 is 00:01:40.
  EXPECT_EQ(text_of(note_history(server_, {.path = " a.md", .limit = 0})),
            R"({"path":" a.md","total":3,"versions":[{"id":3,"saved_at":"1970-01-01T00:01:40+00:00","chars":3}]})");
  EXPECT_EQ(json_of(note_history(server_, {.path = "a.md"})).at("versions").at(1).at("chars"), 5);
  EXPECT_EQ(text_of(note_version(server_, {.path = "a.md", .version_id = 3})), "a\r\n");
  EXPECT_EQ(text_of(note_version(server_, {.path = "a.md", .version_id = 9})),
            "ERR -32602 version 9 not found for this note");
  EXPECT_EQ(text_of(note_diff(server_, {.path = "a.md", .from = 1, .to = 1})), "(no changes)");
  // Neither version can be used; the error names `from`, the first one.
  EXPECT_EQ(text_of(note_diff(server_, {.path = "a.md", .from = 9, .to = 77})),
            "ERR -32602 version 9 not found for this note");
  // The carriage return of version 3 is kept in the diff, so a change of line endings alone would
  // show.
  EXPECT_EQ(text_of(note_diff(server_, {.path = "a.md", .from = 3, .to = 1})),
            "--- version 3\n+++ version 1\n@@ -1 +1,2 @@\n-a\r\n+line 1\n+line 2\n");
  // Without `to` the version is compared with the file on disk. The byte order mark at its start
  // must not count as a change.
  write_file("c.md", "\xEF\xBB\xBFother");
  EXPECT_EQ(text_of(note_diff(server_, {.path = "c.md", .from = 9})), "(no changes)");
  std::filesystem::remove(vault() / "c.md");
  // With the index row still there but the file gone, the diff reports a read error rather than an
  // unknown note.
  EXPECT_EQ(text_of(note_diff(server_, {.path = "c.md", .from = 9})),
            "ERR -32603 read c.md: No such file or directory (os error 2)");
}

TEST_F(ReadToolsTest, RelatedNotesRankStoredCentroidsAndSkipLockedOnes) {
  // Stores a vector as its raw floats, four bytes each, in the machine's own byte order.
  const auto blob = [](std::vector<float> v) {
    std::vector<std::uint8_t> out(v.size() * 4);
    std::memcpy(out.data(), v.data(), out.size());
    return out;
  };
  // Measured against a.md, c.md scores 0.8 and b.md 0. The two closed notes would score highest,
  // at 1 and about 0.99, so a missed lock check would put them in front.
  const struct {
    const char* note;
    const char* hash;
    std::vector<float> vec;
  } chunks[] = {
      {"01A", "ha", {1, 0, 0}}, {"01C", "hc", {0.8F, 0.6F, 0}}, {"01B", "hb", {0, 0, 1}}, {"01L", "hl", {1, 0, 0}},
      {"01G", "hg", {0.9F, 0.1F, 0}},
  };
  int n = 0;
  for (const auto& c : chunks) {
    sql_exec("INSERT INTO chunks (id, note_id, chunk_idx, chunk_type, content_hash, start_line, end_line, start_byte, "
             "end_byte) VALUES (?, ?, 0, 'p', ?, 0, 0, 0, 0)",
             std::string("k") + std::to_string(n++), c.note, c.hash);
    // The vector hangs on the content hash, not the chunk id, so the hash has to match the chunk
    // row above.
    sql_exec("INSERT INTO chunk_embeddings (content_hash, text, model_version, status, dim, vec, updated_at) "
             "VALUES (?, 't', 'm', 'active', 3, ?, 1)",
             c.hash, blob(c.vec));
  }
  const Json r = json_of(related_notes(server_, {.path = "/a.md", .limit = 50}));
  EXPECT_EQ(r.at("path"), "/a.md");
  // b.md, at right angles to a.md, is left out along with the closed notes and a.md itself.
  EXPECT_EQ(r.at("count"), 1);
  EXPECT_EQ(r.at("related").at(0).at("path"), "c.md");
  EXPECT_FLOAT_EQ(r.at("related").at(0).at("similarity").get<float>(), 0.8F);
  // An unknown path gives an empty list here, unlike read_note, which reports an error.
  EXPECT_EQ(json_of(related_notes(server_, {.path = "nothing.md"})).dump(), R"({"path":"nothing.md","count":0,"related":[]})");
}

}  // namespace
}  // namespace velloran::mcp
