#include "mcp/note_access.h"

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "mcp/testing/tool_fixture.h"

namespace velloran::mcp {
namespace {

using testing::ToolFixture;

TEST(CanonicalNotePath, DropsBlanksSlashesAndDotSegments) {
  const std::pair<const char*, const char*> cases[] = {
      {" /notes//./idea.md ", "notes/idea.md"},
      {"a//b.md", "a/b.md"},
      {"a/./b.md", "a/b.md"},
      {"///x.md", "x.md"},
      {"./a.md", "a.md"},
      {"a/../b.md", "a/../b.md"},  // kept: the reachability check refuses it
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(canonical_note_path(in), want) << in;
  EXPECT_EQ(canonical_note_path(base::nfd("caf\u00e9.md")), "caf\u00e9.md");
}

TEST(ValidateRelPath, RefusesEscapesAndAcceptsPlainNames) {
  const std::filesystem::path root = "/v";
  const char* refused[] = {"../a.md", "notes/../a.md", "./a.md", "C:/a.md", "c:a.md", "\\\\server\\share\\a.md",
                           "\\notes\\a.md"};
  for (const char* p : refused) {
    auto r = validate_rel_path(root, p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().message, "path must be a relative path without '..'") << p;
  }
  for (const char* p : {"notes/./a.md", "notes//a.md", "...md", "///notes/a.md", "  notes/a.md "}) {
    EXPECT_TRUE(validate_rel_path(root, p)) << p;
  }
  for (const char* p : {"/", " / ", ""}) EXPECT_EQ(validate_rel_path(root, p).error().message, "path must not be empty");
  EXPECT_EQ(require_md_path("a.MD").error().message, "note path must end with .md");
  EXPECT_EQ(require_md_path("   ").error().message, "note path must end with .md");
}

class AccessTest : public ToolFixture {
 protected:
  void SetUp() override {
    ToolFixture::SetUp();
    note("01SELF", "self.md", "Self", "secret self\n", 0, 1);
    note("01UNDER", "vault/x.md", "Under", "secret under\n");
    note("01DEEP", "vault/a/b/y.md", "Deep", "secret deep\n");
    note("01FREE", "free/ok.md", "Ok", "open\n");
    sql_exec("INSERT INTO folder_locks (path, locked_at) VALUES ('vault', 0)");
  }
  std::string check(const std::string& path) {
    auto r = ensure_note_accessible(*server_, path);
    return r ? "ok" : r.error().message;
  }
};

TEST_F(AccessTest, RefusesLockedNotesInEveryFormOfTheirPath) {
  // Notes whose files went away: the one deleted last at a path decides until a file is indexed
  // there again (a locked note's file back from a checkout is not readable in between).
  sql_exec("INSERT INTO notes (id, path, title, content_hash, locked, deleted_at) VALUES "
           "('01BACK', 'back.md', 'b', 'x', 1, 10), ('01OLD', 'reused.md', 'r', 'x', 1, 10), "
           "('01NEW', 'reused.md', 'r', 'x', 0, 20)");
  const std::pair<std::string, std::string> cases[] = {
      {"back.md", "locked: 'back.md' is locked (this note is not accessible from MCP)"},
      {"reused.md", "ok"},
      {"self.md", "locked: 'self.md' is locked (this note is not accessible from MCP)"},
      {" /self.md ", "locked: ' /self.md ' is locked (this note is not accessible from MCP)"},
      {"vault/x.md", "locked: 'vault/x.md' is under a locked folder (this note is not accessible from MCP)"},
      {"vault//./x.md", "locked: 'vault//./x.md' is under a locked folder (this note is not accessible from MCP)"},
      {"vault/a/b/y.md", "locked: 'vault/a/b/y.md' is under a locked folder (this note is not accessible from MCP)"},
      {"vault/new.md", "locked: 'vault/new.md' is under a locked folder (this note is not accessible from MCP)"},
      {"free/ok.md", "ok"},
      {"missing.md", "ok"},
      {"vault.md", "ok"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(check(path), want) << path;
}

TEST_F(AccessTest, FindsADecomposedPathUnderItsComposedForm) {
  note("01CAFE", "caf\u00e9.md", "Cafe", "x\n", 0, 1);
  EXPECT_EQ(check(base::nfd("caf\u00e9.md")).substr(0, 8), "locked: ");
}

TEST_F(AccessTest, RefusesHiddenFoldersAndEscapesEachInItsOwnWords) {
  const std::string hidden = "(folders whose names start with '.' are not part of the vault)";
  const std::pair<std::string, std::string> cases[] = {
      {".trash/01SELF.md", "hidden folder: '.trash/01SELF.md' " + hidden},
      {"a/.velloran/x.md", "hidden folder: 'a/.velloran/x.md' " + hidden},
      {"../x.md", "path must be a relative path without '..'"},
      {std::string("a\0b.md", 6), "path must be a relative path without '..'"},
      {".plan.md", "ok"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(check(path), want) << path;
}

// Links are not part of the vault, wherever they point: a linked folder into a locked folder and
// a linked file are found by nothing that reads, and the check says so for those that write.
TEST_F(AccessTest, PathsThroughLinksNameNoNote) {
  write_file("Notes/plain.md", "plain\n");
  std::filesystem::create_directories(dir_ / "outside");
  std::filesystem::create_directory_symlink("vault", vault() / "alias");
  std::filesystem::create_symlink("../self.md", vault() / "Notes/x.md");
  std::filesystem::create_directory_symlink(dir_ / "outside", vault() / "out");
  for (const char* path : {"alias/x.md", "Notes/x.md", "out/leak.md", "alias/new.md"}) {
    SCOPED_TRACE(path);
    auto note = check_note_path(*server_, path);
    ASSERT_TRUE(note) << note.error().message;
    EXPECT_TRUE(note->through_link());
    EXPECT_EQ(read_note_text(*server_, *note).value(), std::nullopt);
    EXPECT_EQ(note_id_by_path(*server_->pool, *note).error().message.substr(0, 10), "not found:");
    EXPECT_EQ(link_refusal(path).message, std::string("symbolic link: '") + path +
                                              "' (links are not part of the vault, so MCP tools do not follow them)");
  }
  auto plain = check_note_path(*server_, "Notes/plain.md");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->through_link());
}

TEST_F(AccessTest, FolderRules) {
  note("01LN", "a/x/y.md", "Y", std::nullopt, 0, 1);
  note("01LM", "myXnotes/y.md", "Y", std::nullopt, 0, 1);
  sql_exec("INSERT INTO folder_locks (path, locked_at) VALUES ('b/c', 0)");
  const std::pair<std::string, std::string> cases[] = {
      {"vault", "locked: 'vault' contains a locked folder (not accessible from MCP)"},
      {"b", "locked: 'b' contains a locked folder (not accessible from MCP)"},
      {"a", "locked: 'a' contains locked notes (not accessible from MCP)"},
      {"A", "locked: 'A' contains locked notes (not accessible from MCP)"},
      {"my_notes", "ok"},
      {"vaul", "ok"},
  };
  for (const auto& [folder, want] : cases) {
    auto r = ensure_folder_accessible(*server_, folder);
    EXPECT_EQ(r ? "ok" : r.error().message, want) << folder;
  }
  EXPECT_EQ(normalize_folder_arg(" /a/b// "), "a/b");
}

TEST_F(AccessTest, ReadsNoteTextsNormalised) {
  write_file("bom.md", "\xEF\xBB\xBFone\r\ntwo\rthree");
  write_file("bad.md", "\xFF\xFE");
  write_file(base::nfd("d\u00e9j\u00e0.md"), "nfd file\n");
  // A folder and a file both named in decomposed form are found under the composed path.
  write_file(base::nfd("Caf\u00e9/r\u00e9sum\u00e9.md"), "in an nfd folder\n");
  auto read = [&](const std::string& path) {
    auto note = check_note_path(*server_, path);
    EXPECT_TRUE(note) << path;
    return read_note_text(*server_, *note);
  };
  auto t = read("bom.md");
  ASSERT_TRUE(t && *t);
  EXPECT_EQ(**t, "one\ntwo\rthree");
  EXPECT_EQ(read("none.md").value(), std::nullopt);
  EXPECT_EQ(read("bad.md").error().message, "read bad.md: stream did not contain valid UTF-8");
  auto nfd = read("d\u00e9j\u00e0.md");
  ASSERT_TRUE(nfd && *nfd);
  EXPECT_EQ(**nfd, "nfd file\n");
  auto deep = read("Caf\u00e9/r\u00e9sum\u00e9.md");
  ASSERT_TRUE(deep && *deep);
  EXPECT_EQ(**deep, "in an nfd folder\n");
  auto id = [&](const std::string& path) { return note_id_by_path(*server_->pool, *check_note_path(*server_, path)); };
  EXPECT_EQ(id(" free//ok.md").value(), "01FREE");
  EXPECT_EQ(id("nope.md").error().message,
            "not found: nope.md — use search_notes or list_notes to locate the note (paths are relative to the "
            "Velloran root and end with .md)");
}

}  // namespace
}  // namespace velloran::mcp
