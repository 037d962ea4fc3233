// Renaming, tags, backlinks, sidebar counts, related notes and attachments through the
// dispatcher, on a real vault.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "app/vault_test_support.h"
#include "base/base64.h"
#include "core/embed_index.h"

namespace velloran::app {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::Answer;

// Tests send commands through call() and then look at the files and at the index by SQL, so an
// answer and its effects are checked separately.
class NoteOrganizeTest : public testing::VaultAppTest {
 protected:
  // A failed ASSERT leaves only this helper, not the test that called it.
  void open_with(const std::vector<std::pair<std::string, std::string>>& files) {
    root_ = make_vault("v", files);
    ASSERT_TRUE(open(root_)) << "open";
  }
  // The path is pasted into the SQL, so it must contain no single quote. An empty result means
  // that no alive note has this path.
  std::string id_of(const std::string& path) {
    return query_one<std::string>(fmt::format("SELECT id FROM notes WHERE path = '{}' AND deleted_at IS NULL", path))
        .value_or("");
  }
  // A failed query gives -1, which no COUNT can return, so it cannot pass for a real zero.
  std::int64_t count(const std::string& sql) { return query_one<std::int64_t>(sql).value_or(-1); }
  // Binary mode keeps every byte as written. A missing file reads as an empty string.
  std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Keeps the order of the answer, so comparing the result checks the sorting too.
  std::vector<std::string> paths(const Json& summaries) {
    std::vector<std::string> out;
    for (const auto& s : summaries) out.push_back(s["path"].get<std::string>());
    return out;
  }

  fs::path root_;
};

TEST_F(NoteOrganizeTest, RenameMovesTheNoteAndKeepsItsRow) {
  open_with({{"plan.md", "# Plan\n\nbody\n"}, {"other.md", "see [[Projects/Plan]]\n"}, {"taken.md", "x\n"},
             {"Folder.md/keep.txt", "x"}});
  const std::string id = id_of("plan.md");
  // Star and lock are set to see that they survive, and the time is set to 5 so that any real
  // update is plainly larger.
  exec(fmt::format("UPDATE notes SET starred = 1, locked = 1, updated_at = 5 WHERE id = '{}'", id));

  // The cases run in order on one note: after "Projects/Plan" succeeds, the last one starts from
  // that new place.
  const struct {
    std::string requested;
    Json answer;  // the new path, or the error
  } cases[] = {
      {"plan", "plan.md"},  // its own path: nothing changes
      {"taken", Json{{"kind", "Conflict"}, {"message", "'taken.md' already exists"}, {"retriable", false}}},
      {"Folder.md", Json{{"kind", "Conflict"}, {"message", "'Folder.md' already exists"}, {"retriable", false}}},
      {std::string(200, 'x'), Json{{"kind", "InvalidArg"}}},
      {"Projects/Plan", "Projects/Plan.md"},
      {"Projects/plan.MD", "Projects/plan.MD.md"},  // letter case only differs: a real rename here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested.substr(0, 20));
    const Answer a = call("note_rename", {{"id", id}, {"newRelativePath", c.requested}});
    if (c.answer.is_string()) {
      EXPECT_EQ(a.body, c.answer);
    } else {
      // Without a message in the case, only the kind of error is compared.
      EXPECT_EQ(a.body["kind"], c.answer["kind"]);
      if (c.answer.contains("message")) {
        EXPECT_EQ(a.body, c.answer);
      }
    }
  }
  EXPECT_FALSE(fs::exists(root_ / "plan.md"));
  EXPECT_EQ(read(root_ / "Projects/plan.MD.md"), "# Plan\n\nbody\n");
  EXPECT_EQ(id_of("Projects/plan.MD.md"), id);
  // 1 + 1: both flags are still set after two moves.
  EXPECT_EQ(count(fmt::format("SELECT starred + locked FROM notes WHERE id = '{}'", id)), 2);
  EXPECT_GT(count(fmt::format("SELECT updated_at FROM notes WHERE id = '{}'", id)), 5);
  // The heading in the text is "Plan", but the title follows the file name without its last ".md".
  EXPECT_EQ(query_one<std::string>(fmt::format("SELECT title FROM notes WHERE id = '{}'", id)), "plan.MD");
  // Three Markdown files were created; "keep.txt" is not a note.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 3) << "no second row for the moved file";
  // The link to "Projects/Plan" was resolved while the note lay there and keeps its target.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM links WHERE target_id = '{}'", id)), 1);

  // With the file gone but its row alive, the rename gets as far as the move and fails there,
  // before the row is changed.
  fs::remove(root_ / "Projects/plan.MD.md");
  const Answer vanished = call("note_rename", {{"id", id}, {"newRelativePath", "again"}});
  EXPECT_EQ(vanished.body["kind"], "Io");
  EXPECT_EQ(vanished.body["retriable"], true);
  EXPECT_TRUE(vanished.body["message"].get<std::string>().starts_with("rename: "));
  EXPECT_EQ(id_of("Projects/plan.MD.md"), id) << "row unchanged";
  EXPECT_EQ(call("note_rename", {{"id", "01NOSUCHNOTE"}, {"newRelativePath", "x"}}).body,
            Json({{"kind", "NotFound"}, {"message", "note 01NOSUCHNOTE not found"}, {"retriable", false}}));
}

TEST_F(NoteOrganizeTest, TagsBacklinksAndCounts) {
  // "t1.md" both links and embeds the target, "target.md" links to itself, and "#b" and "#B"
  // differ only in case.
  open_with({{"t1.md", "#b #a\n[[target]] ![[target]]\n"},
             {"t2.md", "#b #B\n[[target]]\n"},
             {"t3.md", "#b #a #B\n"},
             {"trashed.md", "#only-trashed [[target]]\n"},
             {"target.md", "# Target\n[[target]]\n"}});
  const std::string target = id_of("target.md");
  // Times 3, 2 and 1 fix the expected order of the backlinks; the NULL excerpt has to come out as
  // an empty string.
  exec(fmt::format("UPDATE notes SET starred = 1 WHERE path IN ('t1.md', 'trashed.md'); "
                   "UPDATE notes SET updated_at = 3 WHERE path = 't1.md'; UPDATE notes SET updated_at = 2 WHERE path = 't2.md';"
                   "UPDATE notes SET updated_at = 1, excerpt = NULL WHERE path = 'target.md';"));
  // Deleted through the command, so its tag and its link to the target must vanish from the
  // answers below.
  ASSERT_TRUE(call("note_delete", {{"id", id_of("trashed.md")}}).ok);

  // "a" and "B" both count 2. Ignoring case puts "a" first; byte order would put "B" first.
  EXPECT_EQ(call("vault_tags").body, Json::parse(R"([{"tag":"b","count":3},{"tag":"a","count":2},{"tag":"B","count":2}])"));
  EXPECT_EQ(call("sidebar_counts").body, Json({{"starred", 1}, {"trashed", 1}}));

  const Answer back = call("note_backlinks", {{"id", target}});
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(paths(back.body), (std::vector<std::string>{"t1.md", "t2.md", "target.md"}));
  EXPECT_EQ(back.body[0]["tags"], Json({"a", "b"}));
  // "t1.md" is starred in the table, but a backlink summary does not carry the star.
  EXPECT_EQ(back.body[0]["starred"], false);
  EXPECT_EQ(back.body[0]["backlink_count"], 0);
  EXPECT_EQ(back.body[2]["excerpt"], "");
  EXPECT_EQ(call("note_backlinks", {{"id", id_of("t3.md")}}).body, Json::array());
  EXPECT_EQ(call("note_backlinks", {{"id", "01NOSUCHNOTE"}}).body, Json::array());
}

TEST_F(NoteOrganizeTest, RelatedNotesLeaveOutLockedOnes) {
  open_with({{"a.md", "alpha\n"}, {"near.md", "near\n"}, {"far.md", "far\n"}, {"opposite.md", "opposite\n"},
             {"Secret/s.md", "secret\n"}, {"Secret_x/t.md", "sibling\n"}, {"self-locked.md", "self\n"}});
  // All vectors have length 1, so the similarity to "a.md" is simply the first number: 0.9 for
  // near, 0.8 for "Secret_x/t.md", 0.6 for far and -1 for opposite.
  const std::vector<std::pair<std::string, std::vector<float>>> vectors = {
      {"a.md", {1, 0, 0}},           {"near.md", {0.9F, 0.435889F, 0}}, {"far.md", {0.6F, 0.8F, 0}},
      {"opposite.md", {-1, 0, 0}},   {"Secret/s.md", {1, 0, 0}},        {"Secret_x/t.md", {0.8F, 0.6F, 0}},
      {"self-locked.md", {1, 0, 0}},
  };
  auto pool = open_pool();
  ASSERT_TRUE(pool);
  for (const auto& [path, vec] : vectors) {
    auto conn = pool->acquire();
    ASSERT_TRUE(conn);
    // Embeddings are stored by the hash of a chunk's content, so the hashes the indexer wrote are
    // looked up first.
    auto hashes = (*conn)->query<std::string>(
        "SELECT c.content_hash FROM chunks c JOIN notes n ON n.id = c.note_id WHERE n.path = ? AND c.deleted_at IS NULL",
        path);
    ASSERT_TRUE(hashes && !hashes->empty()) << path;
    for (const auto& h : *hashes) ASSERT_TRUE(core::store_embedding(*pool, h, vec));
  }
  // Locks the folder "Secret" but not its sibling "Secret_x", whose name merely starts the same
  // way.
  ASSERT_TRUE(call("folder_set_locked", {{"path", "Secret"}, {"value", true}}).ok);
  ASSERT_TRUE(call("note_set_locked", {{"id", id_of("self-locked.md")}, {"value", true}}).ok);
  // 0.5 lets "far.md" with 0.6 in and keeps "opposite.md" out.
  exec("INSERT OR REPLACE INTO app_meta (key, value, updated_at) VALUES ('semantic_threshold', '0.5', 1)");

  const std::string a = id_of("a.md");
  // "Secret/s.md" and "self-locked.md" match "a.md" exactly and would lead the list if they were
  // not locked.
  EXPECT_EQ(paths(call("note_related", {{"id", a}, {"limit", 10}}).body),
            (std::vector<std::string>{"near.md", "Secret_x/t.md", "far.md"}));
  EXPECT_EQ(paths(call("note_related", {{"id", a}, {"limit", 0}}).body), std::vector<std::string>{"near.md"});
  EXPECT_EQ(call("note_related", {{"id", "01NOSUCHNOTE"}, {"limit", 5}}).body, Json::array());
  // A locked note may ask; it is never an answer.
  EXPECT_EQ(paths(call("note_related", {{"id", id_of("Secret/s.md")}, {"limit", 2}}).body),
            (std::vector<std::string>{"a.md", "near.md"}));
}

TEST_F(NoteOrganizeTest, AttachmentNamesAndPlaces) {
  open_with({{"Deep/er/note.md", "n\n"}});
  // Four bytes, the first outside ASCII, so any text conversion on the way would show.
  const std::string data = base::base64_encode(std::string_view("\x89PNG"));
  // Order matters: each repeat of "photo.jpg" or "plain" finds the files of earlier cases and gets
  // the next number.
  const struct {
    Json note_path;
    std::string filename;
    Json ext_hint;
    std::string saved;
  } cases[] = {
      {"Deep/er/note.md", "photo.JPG", nullptr, "Deep/er/photo.jpg"},
      {"Deep/er/note.md", "photo.jpg", nullptr, "Deep/er/photo-1.jpg"},
      {"Deep/er/note.md", "photo.jpg", nullptr, "Deep/er/photo-2.jpg"},
      {"New/Folder/n.md", "archive.tar.gz", nullptr, "New/Folder/archive.tar.gz"},
      {nullptr, "a/b\\c.png", nullptr, "a_b_c.png"},
      {"", "name.toolongext", "PNG", "name.toolongext.png"},
      {"/", "trailing.", nullptr, "trailing..bin"},
      {"note.md", ".hidden", nullptr, "hidden.bin"},
      {nullptr, "plain", "", "plain"},
      {nullptr, "plain", "", "plain-1"},
      // The hint is cleaned as the name is: no separator, no NUL that would cut the name short.
      {nullptr, "x", "png/../../../y", "x.png_.._.._.._y"},
      {nullptr, "noext", std::string("pn\0g", 4), "noext.pn_g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    const Answer a =
        call("attachment_save", {{"notePath", c.note_path}, {"filename", c.filename}, {"extHint", c.ext_hint}, {"bytesB64", data}});
    EXPECT_EQ(a.body, c.saved);
    EXPECT_EQ(read(root_ / c.saved), "\x89PNG");
  }
  const Answer blank = call("attachment_save", {{"notePath", nullptr}, {"filename", " . "}, {"extHint", nullptr}, {"bytesB64", ""}});
  ASSERT_TRUE(blank.ok);
  // Nothing is left of " . " after cleaning, so the name is a ULID of 26 characters plus ".bin".
  EXPECT_EQ(blank.body.get<std::string>().size(), 26u + 4u);
  EXPECT_EQ(read(root_ / blank.body.get<std::string>()), "");

  // The image-name map learns the new image in the background.
  bool learned = false;
  // Waits up to 200 times 20 ms, about four seconds, and stops as soon as the name appears.
  for (int i = 0; i < 200 && !learned; ++i) {
    {
      // The inner block releases the vault slot before the sleep, so the test does not hold it
      // while waiting.
      auto slot = state_.vault().read();
      learned = (*slot)->image_basenames->read()->contains("photo-2.jpg");
    }
    if (!learned) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(learned);
}

TEST_F(NoteOrganizeTest, AttachmentRefusals) {
  open_with({});
  // The message shows the path as joined, with its ".." parts still in it.
  const auto escaped = [&](const std::string& where) {
    return Json{{"kind", "InvalidVault"},
                {"message", fmt::format("vault path is invalid: attachment escaped vault: {}", (root_ / where).string())},
                {"retriable", false}};
  };
  // The first two cases fail on the folder, the others on the base64 text. In "AA AA" the
  // offending symbol is the space, code 32, at offset 2.
  const struct {
    Json note_path;
    std::string filename;
    Json ext_hint;
    std::string b64;
    Json error;
  } cases[] = {
      {"../../n.md", "x.png", nullptr, "AAAA", escaped("../../x.png")},
      {"a/../../n.md", "x.png", nullptr, "AAAA", escaped("a/../../x.png")},
      {nullptr, "x.png", nullptr, "AA AA",
       Json{{"kind", "InvalidArg"}, {"message", "base64 decode: Invalid symbol 32, offset 2."}, {"retriable", false}}},
      {nullptr, "x.png", nullptr, "AAA", Json{{"kind", "InvalidArg"}, {"message", "base64 decode: Invalid padding"}, {"retriable", false}}},
      {nullptr, "x.png", nullptr, "data:image/png;base64,AAAA", Json{{"kind", "InvalidArg"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.dump());
    const Answer a = call("attachment_save",
                          {{"notePath", c.note_path}, {"filename", c.filename}, {"extHint", c.ext_hint}, {"bytesB64", c.b64}});
    if (c.error.contains("message")) {
      EXPECT_EQ(a.body, c.error);
    } else {
      EXPECT_EQ(a.body["kind"], c.error["kind"]);
    }
  }
  // Nothing was created anywhere.
  for (const auto& entry : fs::directory_iterator(root_)) {
    // The vault began without files, so only dot entries, made when it was opened, may be present.
    EXPECT_TRUE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
  // This is where the case with "a/../../n.md" would have put its file.
  EXPECT_FALSE(fs::exists(root_.parent_path() / "x.png"));
}

}  // namespace
}  // namespace velloran::app
