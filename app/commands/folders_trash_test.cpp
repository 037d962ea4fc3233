// The trash, folder and folder-lock commands through the dispatcher, on a real vault.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "app/vault_test_support.h"
#include "base/log.h"
#include "base/unicode.h"
#include "core/state_sync.h"

namespace velloran::app {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::Answer;

// Each test starts from five indexed notes in a real directory. "Projects" and "projects" differ
// only in case and must stay two folders, so the tests need a case-sensitive file system. The plan
// note has the longer ".markdown" extension, which shows where a command keeps an extension and
// where it replaces it.
class FoldersTrashTest : public testing::VaultAppTest {
 protected:
  void SetUp() override {
    root_ = make_vault("v", {{"Projects/plan.markdown", "# Plan\n\n#work See [[Notes/a]].\n"},
                             {"Projects/2024/b.md", "B body\n"},
                             {"projects/lower.md", "lower\n"},
                             {"Notes/a.md", "A links [[plan]] and ![[plan]].\n"},
                             {"Notes/c.md", "C links [[plan]].\n"}});
    ASSERT_TRUE(open(root_)) << "open";
  }

  // Finds alive notes only, so "" means that the path is unknown to the index or its note is in
  // the trash. The path is pasted into the SQL text, so it must not contain a single quote.
  std::string id_of(const std::string& path) {
    return query_one<std::string>(fmt::format("SELECT id FROM notes WHERE path = '{}' AND deleted_at IS NULL", path))
        .value_or("");
  }
  // A query without a result gives -1, a number COUNT(*) cannot return, so a failed lookup is not
  // taken for zero rows.
  std::int64_t count(const std::string& sql) { return query_one<std::int64_t>(sql).value_or(-1); }
  // The full error body as the dispatcher sends it. Tests compare it whole, so kind, wording and
  // the retriable flag are all fixed by them.
  Json err(const std::string& kind, const std::string& message, bool retriable = false) {
    return Json{{"kind", kind}, {"message", message}, {"retriable", retriable}};
  }
  // Loads the recorded state afresh at each call; a copy taken before a command does not show what
  // that command wrote.
  core::SharedState shared() { return core::load_shared_state(root_); }

  fs::path root_;
};

TEST_F(FoldersTrashTest, DeleteRestoreAndPurgeOneNote) {
  const std::string plan = id_of("Projects/plan.markdown");
  const std::string a = id_of("Notes/a.md");
  // Three incoming links: the link and the embed in "Notes/a.md" count separately, and
  // "Notes/c.md" adds one.
  ASSERT_EQ(count(fmt::format("SELECT COUNT(*) FROM links WHERE target_id = '{}'", plan)), 3);

  ASSERT_TRUE(call("note_delete", {{"id", plan}}).ok);
  EXPECT_FALSE(fs::exists(root_ / "Projects/plan.markdown"));
  // The trash names a file by note id and ".md", whatever its extension was, so notes with equal
  // file names cannot collide there. The original path survives only in the note's row.
  EXPECT_TRUE(fs::exists(root_ / ".trash" / (plan + ".md")));
  EXPECT_EQ(query_one<std::string>(fmt::format("SELECT path FROM notes WHERE id = '{}'", plan)), "Projects/plan.markdown");
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM links WHERE source_id = '{}'", plan)), 0);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM tags WHERE note_id = '{}'", plan)), 0);
  // Counts chunks that do not carry exactly the deletion time of their note. Chunks are marked
  // deleted along with the note, while its tags and outgoing links are removed outright.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM chunks c JOIN notes n ON n.id = c.note_id WHERE n.id = '{}' AND "
                              "(c.deleted_at IS NULL OR c.deleted_at != n.deleted_at)", plan)),
            0);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM links WHERE target_id = '{}'", plan)), 3) << "backlinks stay";
  // A trashed note is no longer alive, so a second delete answers as it would for an unknown id.
  EXPECT_EQ(call("note_delete", {{"id", plan}}).body, err("NotFound", fmt::format("note {} not found", plan)));

  // A NULL title shows the file name without ".md" (".markdown" stays).
  exec(fmt::format("UPDATE notes SET title = NULL WHERE id = '{}'", plan));
  const Answer trash = call("notes_trash");
  ASSERT_TRUE(trash.ok);
  ASSERT_EQ(trash.body.size(), 1u);
  EXPECT_EQ(trash.body[0]["title"], "plan.markdown");
  // The tag rows went with the deletion, so the trash listing has none to show.
  EXPECT_EQ(trash.body[0]["tags"], Json::array());

  // Something now lies at the old path: the note comes back under a numbered name, with its
  // tags and links.
  write(root_, "Projects/plan.markdown", "someone else's\n");
  ASSERT_TRUE(call("note_restore", {{"id", plan}}).ok);
  // The number goes before the last dot, so "plan.markdown" becomes "plan 2.markdown", and the
  // row's path must follow the new file name.
  EXPECT_TRUE(fs::exists(root_ / "Projects/plan 2.markdown"));
  EXPECT_EQ(query_one<std::string>(fmt::format("SELECT path FROM notes WHERE id = '{}' AND deleted_at IS NULL", plan)),
            "Projects/plan 2.markdown");
  // Deletion had removed these rows, so finding one tag and one link again shows that the restore
  // indexed the note's text anew.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM tags WHERE note_id = '{}'", plan)), 1);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM links WHERE source_id = '{}'", plan)), 1);
  EXPECT_GT(count(fmt::format("SELECT COUNT(*) FROM chunks WHERE note_id = '{}' AND deleted_at IS NULL", plan)), 0);

  // Purge: the note's rows go; links of others to it stay, unresolved.
  ASSERT_TRUE(call("note_delete", {{"id", plan}}).ok);
  ASSERT_TRUE(call("note_purge", {{"id", plan}}).ok);
  EXPECT_FALSE(fs::exists(root_ / ".trash" / (plan + ".md")));
  // Each entry holds a table and the column that refers to the note, so one query text serves them
  // all. The entry for target_id proves only that no link still points at the purged id; the check
  // after the loop shows that the link rows themselves remain.
  for (const char* table : {"notes WHERE id", "tags WHERE note_id", "chunks WHERE note_id", "links WHERE target_id",
                            "links WHERE source_id", "notes_fts_map WHERE note_id"}) {
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {} = '{}'", table, plan)), 0) << table;
  }
  // Two rows, because a.md both links to and embeds the purged note.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM links WHERE source_id = '{}' AND target_id IS NULL", a)), 2);
}

TEST_F(FoldersTrashTest, TrashCommandErrors) {
  const std::string live = id_of("Notes/a.md");
  const std::string gone = id_of("Notes/c.md");
  ASSERT_TRUE(call("note_delete", {{"id", gone}}).ok);
  // Removing the file behind the app's back leaves a trashed row with nothing to restore, which
  // the third case needs.
  fs::remove(root_ / ".trash" / (gone + ".md"));
  // The cases cover an unknown id, an alive note where a trashed one is needed, and a trashed note
  // without its file. None of them may change the trash, as the count after the loop confirms.
  const struct {
    const char* command;
    std::string id;
    Json error;
  } cases[] = {
      {"note_delete", "01NOSUCHNOTE", err("NotFound", "note 01NOSUCHNOTE not found")},
      {"note_restore", live, err("NotFound", fmt::format("trashed note {} not found", live))},
      {"note_restore", gone, err("NotFound", "trashed file is missing")},
      {"note_purge", live, err("NotFound", fmt::format("note {} is not in trash", live))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.id);
    EXPECT_EQ(call(c.command, {{"id", c.id}}).body, c.error);
  }
  // The note whose file vanished stays in the trash and purges cleanly.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE deleted_at IS NOT NULL"), 1);
  EXPECT_TRUE(call("note_purge", {{"id", gone}}).ok);
}

TEST_F(FoldersTrashTest, PurgeAllEmptiesTheTrashFolderAndRows) {
  EXPECT_TRUE(call("note_purge_all").ok) << "no trash folder yet";
  ASSERT_TRUE(call("note_delete", {{"id", id_of("Notes/a.md")}}).ok);
  // The listing is ordered by deletion time; the pause keeps the two times apart, since equal ones
  // would leave the order open.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(call("note_delete", {{"id", id_of("Notes/c.md")}}).ok);
  // A file that belongs to no note: emptying the trash must remove the folder as a whole, not just
  // the files its rows name.
  write(root_, ".trash/stray.txt", "x");
  const Answer trash = call("notes_trash");
  ASSERT_EQ(trash.body.size(), 2u);
  EXPECT_EQ(trash.body[0]["path"], "Notes/c.md") << "latest deletion first";
  ASSERT_TRUE(call("note_purge_all").ok);
  EXPECT_FALSE(fs::exists(root_ / ".trash"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE deleted_at IS NOT NULL"), 0);
  // Five notes less the two purged ones; alive notes are untouched.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 3);
  EXPECT_EQ(call("notes_trash").body, Json::array());
}

TEST_F(FoldersTrashTest, FolderCreateAndPathErrors) {
  // Outer blanks and slashes are trimmed, giving "Projects/2025/x", and the missing parent "2025"
  // is made on the way.
  EXPECT_TRUE(call("folder_create", {{"relativePath", "  /Projects/2025/x/ "}}).ok);
  EXPECT_TRUE(fs::is_directory(root_ / "Projects/2025/x"));
  EXPECT_TRUE(call("folder_create", {{"relativePath", "Projects/2025/x"}}).ok) << "again";
  // A plain file named "file" makes it impossible to create a folder below it.
  write(root_, "file", "x");
  const Answer blocked = call("folder_create", {{"relativePath", "file/sub"}});
  EXPECT_EQ(blocked.body["kind"], "Io");
  // Only the start of the message is compared, because the rest is the system's own error text.
  EXPECT_TRUE(blocked.body["message"].get<std::string>().starts_with(fmt::format("mkdir {}: ", (root_ / "file/sub").string())));
  EXPECT_EQ(blocked.body["retriable"], true);
  // Nothing is left of these paths after trimming, so each is refused before it could mean the
  // vault root. The rename case has a valid old path, which shows that the new one is checked as
  // well.
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"folder_create", {{"relativePath", "/"}}},
           {"folder_delete", {{"relativePath", "  "}}},
           {"folder_rename", {{"oldPath", "Notes"}, {"newPath", "//"}}},
       }) {
    EXPECT_EQ(call(command, args).body, err("InvalidArg", "empty folder path")) << command;
  }
  // One character over the limit of 200.
  EXPECT_EQ(call("folder_create", {{"relativePath", std::string(201, 'x')}}).body["kind"], "InvalidArg");
}

TEST_F(FoldersTrashTest, FolderRenameCarriesNotesAndLocks) {
  const std::string plan = id_of("Projects/plan.markdown");
  const std::string b = id_of("Projects/2024/b.md");
  const std::string lower = id_of("projects/lower.md");
  // The lock sits on a subfolder, so renaming the parent has to rewrite a key that merely begins
  // with the old name.
  ASSERT_TRUE(call("folder_set_locked", {{"path", "Projects/2024"}, {"value", true}}).ok);

  // "Archive" does not exist yet, so the rename also has to make the new parent folder. The ids
  // checked next must be the old ones: the notes move and are not indexed as new.
  ASSERT_TRUE(call("folder_rename", {{"oldPath", "Projects"}, {"newPath", "Archive/Old"}}).ok);
  EXPECT_TRUE(fs::exists(root_ / "Archive/Old/2024/b.md"));
  EXPECT_EQ(id_of("Archive/Old/plan.markdown"), plan);
  EXPECT_EQ(id_of("Archive/Old/2024/b.md"), b);
  EXPECT_EQ(id_of("projects/lower.md"), lower) << "another folder on a case-sensitive file system";
  // The lock moved with its folder, in the index and in "state.json".
  EXPECT_EQ(call("vault_locks").body["folder_paths"], Json::array({"Archive/Old/2024"}));
  const auto state = shared();
  EXPECT_TRUE(state.folders.at("Archive/Old/2024").locked);
  // The old key stays in the shared state as an explicit unlocked entry instead of being erased;
  // at() would throw if it were gone.
  EXPECT_FALSE(state.folders.at("Projects/2024").locked);

  // Into itself, or onto a folder that holds something: refused, nothing changes.
  write(root_, "Notes/keep.txt", "x");
  // The first pair would put a folder inside itself, the second would land on a folder that still
  // holds notes.
  for (const auto& [from, to] : {std::pair{"Archive", "Archive/Inner"}, std::pair{"Archive", "Notes"}}) {
    const Answer a = call("folder_rename", {{"oldPath", from}, {"newPath", to}});
    EXPECT_EQ(a.body["kind"], "Io") << to;
    EXPECT_TRUE(a.body["message"].get<std::string>().starts_with("rename: ")) << a.body.dump();
  }
  EXPECT_EQ(id_of("Archive/Old/2024/b.md"), b);
}

TEST_F(FoldersTrashTest, FolderRenameResolvesLinksToTheNewPathsAndMovesCovers) {
  write(root_, "Proj/x.md", "![](img.png)\n");
  write(root_, "Proj/img.png", "png");
  // Nothing lies under "Moved" yet, so the first two links name a note that does not exist until
  // the rename, while the third resolves at once.
  write(root_, "links.md", "[[Moved/x]] and [[Moved/x.md#Top]] and [[Proj/x]]\n");
  // The files were written straight to disk, so the index knows them only after a scan.
  ASSERT_TRUE(call("notes_scan").ok);
  const std::string x = id_of("Proj/x.md");
  ASSERT_TRUE(call("folder_rename", {{"oldPath", "Proj"}, {"newPath", "Moved"}}).ok);
  EXPECT_EQ(id_of("Moved/x.md"), x);
  // "-" means that the link is stored but unresolved, "?" that there is no such link row, so a
  // failure shows which of the two happened.
  const auto target = [&](const std::string& text) {
    return query_one<std::string>("SELECT IFNULL(target_id, '-') FROM links WHERE target_text = '" + text + "'").value_or("?");
  };
  EXPECT_EQ(target("Moved/x"), x) << "a link that names the new path";
  EXPECT_EQ(target("Moved/x.md#Top"), x);
  EXPECT_EQ(target("Proj/x"), x) << "a resolved link keeps its target";
  // The note's text still says "img.png"; the cover is stored as a path from the vault root, so it
  // has to change with the folder.
  EXPECT_EQ(query_one<std::string>("SELECT cover_url FROM notes WHERE id = '" + x + "'"), "Moved/img.png");
}

TEST_F(FoldersTrashTest, FolderDeleteTrashesEveryNoteAlsoUnindexedOnes) {
  write(root_, "Projects/cover.png", "png");
  // This note is on disk but not in the index. Deleting the folder must pick it up first, or its
  // text would be lost without a trash entry.
  write(root_, "Projects/2024/late.md", "written after the last scan\n");
  const std::string plan = id_of("Projects/plan.markdown");
  ASSERT_TRUE(call("folder_delete", {{"relativePath", "Projects"}}).ok);
  EXPECT_FALSE(fs::exists(root_ / "Projects"));
  EXPECT_TRUE(fs::exists(root_ / "projects/lower.md"));
  // The three are plan, b and late; the image is no note and gets no row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE deleted_at IS NOT NULL"), 3);
  // id_of skips trashed notes, so the id is read without the deleted_at condition.
  const auto late = query_one<std::string>("SELECT id FROM notes WHERE path = 'Projects/2024/late.md'");
  ASSERT_TRUE(late);
  // "Projects/2024" went away with the delete, so the restore has to make the folders again before
  // it can put the file back.
  ASSERT_TRUE(call("note_restore", {{"id", *late}}).ok);
  std::ifstream in(root_ / "Projects/2024/late.md");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "written after the last scan\n");
  EXPECT_TRUE(call("note_restore", {{"id", plan}}).ok);
  EXPECT_TRUE(fs::exists(root_ / "Projects/plan.markdown"));
  // A folder that only the index still knows: its notes are trashed.
  fs::remove_all(root_ / "Notes");
  ASSERT_TRUE(call("folder_delete", {{"relativePath", "Notes"}}).ok);
  EXPECT_EQ(id_of("Notes/a.md"), "");
}

TEST_F(FoldersTrashTest, LocksAreRecordedUnderOneKey) {
  // "e" followed by the combining accent U+0301, two code points; NFC joins them into the single
  // U+00E9. Both spellings must lead to one lock.
  const std::string decomposed = "Caf" + std::string("e\xCC\x81");
  const std::string composed = base::nfc(decomposed);
  ASSERT_NE(decomposed, composed);
  // The rows run in order on one vault, each starting from the locks the earlier ones left, so
  // they cannot be reordered freely. `folders` is the complete expected list, not just the change.
  const struct {
    std::string path;
    bool value;
    std::vector<std::string> folders;  // after the call
  } cases[] = {
      {" /Projects/Work/ ", true, {"Projects/Work"}},
      {decomposed, true, {composed, "Projects/Work"}},
      {"Projects/Work", true, {composed, "Projects/Work"}},
      {"/", true, {composed, "Projects/Work"}},
      {"  ", false, {composed, "Projects/Work"}},
      {decomposed + "/", false, {"Projects/Work"}},
      {"Never", false, {"Projects/Work"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The root and blank paths also answer with null: they are accepted and change nothing.
    ASSERT_EQ(call("folder_set_locked", {{"path", c.path}, {"value", c.value}}).body, Json());
    EXPECT_EQ(call("vault_locks").body["folder_paths"], Json(c.folders));
  }
  const auto state = shared();
  EXPECT_FALSE(state.folders.contains(decomposed));
  EXPECT_FALSE(state.folders.at(composed).locked);
  EXPECT_FALSE(state.folders.at("Never").locked);
  // The keys are the composed name, "Projects/Work" and "Never". Unlocking a folder that was never
  // locked still records an entry, while the root and blank paths record none.
  EXPECT_EQ(state.folders.size(), 3u);
}

TEST_F(FoldersTrashTest, NoteLocksAndStars) {
  const std::string a = id_of("Notes/a.md");
  const std::string c = id_of("Notes/c.md");
  ASSERT_TRUE(call("note_set_locked", {{"id", a}, {"value", true}}).ok);
  ASSERT_TRUE(call("folder_set_locked", {{"path", "Projects"}, {"value", true}}).ok);
  EXPECT_EQ(call("vault_locks").body, Json({{"note_ids", {a}}, {"folder_paths", {"Projects"}}}));
  // The shared state is keyed by path, whereas the index and the commands use the note's id.
  EXPECT_TRUE(shared().notes.at("Notes/a.md").locked);

  // A trashed note: the star is stored, the lock is not, nothing is recorded.
  ASSERT_TRUE(call("note_delete", {{"id", c}}).ok);
  ASSERT_TRUE(call("note_set_starred", {{"id", c}, {"value", true}}).ok);
  ASSERT_TRUE(call("note_set_locked", {{"id", c}, {"value", true}}).ok);
  // Packs both flags into one number: 10 is starred and unlocked, 11 would be both, 1 locked only.
  EXPECT_EQ(count(fmt::format("SELECT starred * 10 + locked FROM notes WHERE id = '{}'", c)), 10);
  EXPECT_FALSE(shared().notes.contains("Notes/c.md"));
  // An unknown id is no error for a star; the call succeeds without a note to change.
  EXPECT_TRUE(call("note_set_starred", {{"id", "01NOSUCHNOTE"}, {"value", true}}).ok);

  // "state.json" cannot be written: the lock still changes, with a warning.
  base::log::CaptureLog log;
  fs::create_directories(root_ / ".velloran");
  ::chmod((root_ / ".velloran").c_str(), 0500);
  // Mode 0500 takes away the right to create files in the folder, but root is not bound by
  // permission bits, so the check would fail under that user. The mode is set back afterwards so
  // that the folder can be written again.
  if (::geteuid() != 0) {
    ASSERT_TRUE(call("note_set_locked", {{"id", a}, {"value", false}}).ok);
    EXPECT_EQ(call("vault_locks").body["note_ids"], Json::array());
    EXPECT_EQ(log.find("state_sync: record_change failed", base::log::Level::Warn).size(), 1u);
  }
  ::chmod((root_ / ".velloran").c_str(), 0700);
}

TEST_F(FoldersTrashTest, CommandsNeedAVault) {
  {
    // The block ends the write lock before the commands run, since each of them needs the same
    // slot. The pool is closed first, then the slot is emptied.
    auto slot = state_.vault().write();
    (*slot)->pool.close();
    slot->reset();
  }
  // The arguments are well formed, so the missing vault is the only reason to fail; the id "x"
  // must not lead to "NotFound" first.
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"note_delete", {{"id", "x"}}},
           {"notes_trash", Json::object()},
           {"note_purge_all", Json::object()},
           {"folder_create", {{"relativePath", "x"}}},
           {"folder_set_locked", {{"path", "x"}, {"value", true}}},
           {"vault_locks", Json::object()},
       }) {
    EXPECT_EQ(call(command, args).body, err("NoVault", "no vault is currently open")) << command;
  }
}

}  // namespace
}  // namespace velloran::app
