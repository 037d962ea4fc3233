// The vault commands through the dispatcher, as the front end calls them.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/commands/welcome_note.h"
#include "app/vault_test_support.h"
#include "core/manifest.h"
#include "core/recent.h"
#include "platform/files.h"

namespace velloran::app {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::Answer;

class VaultCommandsTest : public testing::VaultAppTest {
 protected:
  // The full error body. `retriable` is fixed to false, so a comparison with it also checks that
  // flag.
  Json error(const std::string& kind, const std::string& message) {
    return Json{{"kind", kind}, {"message", message}, {"retriable", false}};
  }
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as "".
  std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

// Hidden entries and Thumbs.db do not stop a folder from counting as empty. A .obsidian folder
// does, although its name starts with a dot, and so does any sub-folder, even one with nothing in
// it.
TEST_F(VaultCommandsTest, CreateNewChecksTheFolder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // "dir/" makes a folder
    // No value means that the vault must be created.
    std::optional<std::string> error_kind;
    // Changes the wording of the expected message, not its kind.
    bool has_obsidian = false;
  };
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"hidden entries and Thumbs.db", {{".DS_Store", "x"}, {".git/", ""}, {"Thumbs.db", "x"}}, std::nullopt},
      {"a Markdown file in a hidden folder", {{".hidden/n.md", "x"}}, std::nullopt},
      {"thumbs.db in lower case", {{"thumbs.db", "x"}}, "VaultNotEmpty"},
      {"only .obsidian", {{".obsidian/", ""}}, "VaultNotEmpty", true},
      {"a note in a sub-folder", {{"sub/n.md", "x"}}, "VaultNotEmpty"},
      {"an empty sub-folder", {{"sub/", ""}}, "VaultNotEmpty"},
      {"a note named in upper case", {{"N.MD", "x"}}, "VaultNotEmpty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the folder name, so names must be unique and free of "/".
    const fs::path dir = home_ / "new" / c.name;
    fs::create_directories(dir);
    for (const auto& [rel, text] : c.files) {
      if (rel.ends_with('/')) {
        fs::create_directories(dir / rel);
      } else {
        write(dir, rel, text);
      }
    }
    const Answer a = call("vault_create_new", {{"path", dir.string()}});
    if (!c.error_kind) {
      ASSERT_TRUE(a.ok) << a.body.dump();
      // Just the welcome note: .hidden/n.md, present in one of the cases, is not counted.
      EXPECT_EQ(a.body["note_count"], 1);
      EXPECT_EQ(read(dir / "Welcome.md"), welcome_note_text("en"));
    } else {
      EXPECT_EQ(a.body, error(*c.error_kind, core::VaultError::vault_not_empty(dir.string(), c.has_obsidian).to_string()));
      // A refusal must leave the folder without a welcome note.
      EXPECT_FALSE(fs::exists(dir / "Welcome.md"));
    }
  }
}

TEST_F(VaultCommandsTest, CreateNewInAFolderThatDoesNotExist) {
  // None of the three levels exists yet, so the command has to make the parents as well.
  const fs::path dir = home_ / "a" / "b" / "vault";
  const Answer a = call("vault_create_new", {{"path", dir.string()}, {"locale", "ja-JP"}});
  ASSERT_TRUE(a.ok) << a.body.dump();
  EXPECT_EQ(a.body, Json({{"vault_path", dir.string()},
                          {"workspace_dir", data_dir_of(dir).string()},
                          {"has_obsidian", false},
                          {"note_count", 1},
                          {"obsidian_import", nullptr},
                          {"obsidian_import_offer", false}}));
  EXPECT_EQ(read(dir / "Welcome.md"), welcome_note_text("ja"));
  // The status of the open vault has the same fields and values as the reply that created it.
  EXPECT_EQ(call("vault_status").body, a.body);

  const fs::path file = home_ / "file";
  std::ofstream(file) << "x";
  EXPECT_EQ(call("vault_create_new", {{"path", file.string()}}).body,
            error("InvalidVault", "vault path is invalid: path exists but is not a directory: " + file.string()));
}

TEST(WelcomeNote, TextsAndLocales) {
  // Sizes in bytes, not characters, so any edit of a text, even of its line ends, has to be
  // matched here.
  EXPECT_EQ(welcome_note_text("en").size(), 969u);
  EXPECT_EQ(welcome_note_text("ja").size(), 1391u);
  // Any locale that begins with "ja" in either case picks the Japanese text, even "japanese". All
  // others, "j" and "xja" among them, fall back to English.
  for (const char* ja : {"ja", "JA", "ja-JP", "Ja_jp", "japanese"}) EXPECT_EQ(welcome_note_text(ja), welcome_note_text("ja")) << ja;
  for (const char* en : {"en", "", "j", "de-DE", "xja"}) EXPECT_EQ(welcome_note_text(en), welcome_note_text("en")) << en;
  EXPECT_TRUE(welcome_note_text("en").starts_with("---\ntitle: Welcome\ntags: [welcome]\n---\n\n# Welcome to Velloran\n"));
  EXPECT_TRUE(welcome_note_text("ja").ends_with("\n\nそれでは、よいノートライフを。\n"));
}

TEST_F(VaultCommandsTest, PickExisting) {
  // A missing path and a path to a file share the kind InvalidVault and differ in the message.
  EXPECT_EQ(call("vault_pick_existing", {{"path", (home_ / "missing").string()}}).body,
            error("InvalidVault", "vault path is invalid: path does not exist: " + (home_ / "missing").string()));
  std::ofstream(home_ / "file") << "x";
  EXPECT_EQ(call("vault_pick_existing", {{"path", (home_ / "file").string()}}).body,
            error("InvalidVault", "vault path is invalid: not a directory: " + (home_ / "file").string()));

  const auto root = make_vault("obs", {{"a.md", "A\n"}, {".obsidian/app.json", "{}"}});
  // The folder as the user picked it, through a link: the vault is its canonical folder.
  fs::create_directory_symlink(root, home_ / "link");
  const Answer a = call("vault_pick_existing", {{"path", (home_ / "link").string()}});
  ASSERT_TRUE(a.ok) << a.body.dump();
  EXPECT_EQ(a.body["vault_path"], root.string());
  EXPECT_EQ(a.body["has_obsidian"], true);
  // Offered because the vault has a .obsidian folder and no answer has been stored yet.
  EXPECT_EQ(a.body["obsidian_import_offer"], true);
}

TEST_F(VaultCommandsTest, StatusReportsTheObsidianImportAnswer) {
  // With no vault open the status is a success with a null body, not an error.
  EXPECT_EQ(call("vault_status").body, Json(nullptr));
  const auto root = make_vault("obs", {{"a.md", "A\n"}, {".obsidian/app.json", "{}"}});
  ASSERT_TRUE(call("vault_pick_existing", {{"path", root.string()}}).ok);
  struct Case {
    std::optional<std::string> answer;
    Json obsidian_import;
    bool offer;
  };
  // "never" and "imported" both end the offer, while no answer keeps it. The rows run on one
  // vault, each overwriting the answer of the row before.
  const Case cases[] = {{"never", "never", false}, {"imported", "imported", false}, {std::nullopt, nullptr, true}};
  const auto data = data_dir_of(root);
  for (const auto& c : cases) {
    // Read, changed and written back, so the other fields of the manifest stay as they were. The
    // vault is not opened again: the status has to pick up the new answer from disk.
    auto manifest = core::read_manifest(data).value();
    manifest.obsidian_import = c.answer;
    ASSERT_TRUE(core::write_manifest(data, manifest));
    const Json status = call("vault_status").body;
    EXPECT_EQ(status["obsidian_import"], c.obsidian_import);
    EXPECT_EQ(status["obsidian_import_offer"], c.offer);
  }
  fs::remove(data / "workspace.toml");
  EXPECT_EQ(call("vault_status").body["obsidian_import_offer"], true) << "an unreadable manifest gives no answer";
}

TEST_F(VaultCommandsTest, Close) {
  const auto recent_file = home_ / "data" / "Velloran" / "recent.json";
  // No vault open: still a success, and "last" is cleared.
  ASSERT_TRUE(core::save_recent(core::RecentList{{"/a", "/b"}, std::string("/a")}));
  {
    // The inner block gives the lock back before vault_close is called.
    std::lock_guard lock(engine_->index_mu);
    core::db::ConnectOptions connect;
    connect.file = home_ / "cached.db";
    const core::Pool cached = core::Pool::open(connect).value();
    // Planted by hand on a database of its own, so that there is a cached index to drop although
    // no vault was opened.
    engine_->index_cache = EmbedEngine::CachedIndex{cached, std::make_shared<embed::VectorIndexKeeper>(cached)};
  }
  EXPECT_EQ(call("vault_close").body, Json(nullptr));
  // Closing clears the last vault but keeps the list of paths.
  EXPECT_EQ(core::load_recent().value(), (core::RecentList{{"/a", "/b"}, std::nullopt}));
  EXPECT_FALSE(engine_->index_cache) << "the engine's cached index is dropped";

  const auto root = make_vault("v", {{"a.md", "A\n"}});
  ASSERT_TRUE(open(root));
  // Taken before the close so that it can be asked afterwards: closing the vault must also close
  // the pool for those who still hold a handle.
  const core::Pool pool = open_pool().value();
  EXPECT_EQ(call("vault_close").body, Json(nullptr));
  EXPECT_TRUE(pool.is_closed());
  // Entry 0 is the watcher started for this vault, the first one opened in the test.
  EXPECT_TRUE(*watcher_.starts.at(0).stopped);
  EXPECT_EQ(call("vault_status").body, Json(nullptr));
  for (const char* command : {"notes_scan", "vault_reset_index", "vault_folders", "vault_obsidian_config",
                              "vault_image_basenames"}) {
    EXPECT_EQ(call(command).body, error("NoVault", "no vault is currently open")) << command;
  }
  // Opening put the vault at the front of the list; the close left it there and cleared just the
  // last one.
  EXPECT_EQ(core::load_recent().value(), (core::RecentList{{root.string(), "/a", "/b"}, std::nullopt}));

  // A damaged list does not make the close fail; afterwards it loads as an empty one.
  std::ofstream(recent_file) << "{broken";
  EXPECT_EQ(call("vault_close").body, Json(nullptr));
  EXPECT_EQ(core::load_recent().value(), core::RecentList{});

  fs::remove(recent_file);
  // A folder where the file belongs cannot be replaced by a saved list, so this time the close
  // reports the failure.
  fs::create_directory(recent_file);
  const Answer failed = call("vault_close");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.body["kind"], "Io");
}

TEST_F(VaultCommandsTest, Scan) {
  const auto root = make_vault("v", {{"a.md", "A\n"}, {"b.md", "B\n"}});
  ASSERT_TRUE(open(root));
  write(root, "c.md", "C\n");
  write(root, "a.md", "A changed\n");
  fs::remove(root / "b.md");
  // c.md is inserted, a.md is updated and b.md is deleted, which leaves two notes. Opening had
  // already indexed a.md and b.md, otherwise they would count as inserted or not at all.
  EXPECT_EQ(call("notes_scan").body, Json({{"inserted", 1}, {"updated", 1}, {"unchanged", 0}, {"deleted", 1}, {"note_count", 2}}));
}

// A scan that cannot walk the vault: a folder whose path is longer than the system allows
// (no permission check is involved, so this holds for every user).
void make_unwalkable_folder(const fs::path& under, const std::string& top) {
  const int base = ::open(under.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(base, 0);
  int dir = base;
  // Within the 255 bytes that common file systems allow for one name, so that only the whole path
  // is too long.
  const std::string name(200, 'd');
  // With "deep" on top, 23 more levels of 201 bytes each (a slash and the name) give 4 + 4623 =
  // 4627 bytes, above the 4096 of Linux.
  for (int depth = 0; depth < 24; ++depth) {
    const std::string here = depth == 0 ? top : name;
    // Each call gets a single name relative to the open parent. The same folder could not be made
    // through its full path.
    ASSERT_EQ(::mkdirat(dir, here.c_str(), 0755), 0);
    const int next = ::openat(dir, here.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    // `base` is left open here because it is closed once, after the loop.
    if (dir != base) ::close(dir);
    dir = next;
  }
  ::close(dir);
  ::close(base);
}

TEST_F(VaultCommandsTest, ResetKeepsHistoryStarsAndLocksEvenWhenItsScanFails) {
  const auto root = make_vault("v", {{"keep.md", "keep\n"}, {"moved.md", "moved\n"}, {"trashed.md", "t\n"}});
  ASSERT_TRUE(open(root));
  // Looks among live notes only and gives "" when there is none. The path goes into the SQL
  // unescaped, so it must not contain a quote.
  auto id_of = [&](const std::string& path) {
    return query_one<std::string>("SELECT id FROM notes WHERE deleted_at IS NULL AND path = '" + path + "'").value_or("");
  };
  // Read before the reset, which gives every note a new id.
  const std::string keep = id_of("keep.md"), moved = id_of("moved.md"), trashed = id_of("trashed.md");
  // Four history rows in all: two for keep.md and one each for the other notes. Just keep.md is
  // starred and locked.
  exec(fmt::format(
      "UPDATE notes SET starred = 1, locked = 1 WHERE id = '{0}';"
      "INSERT INTO note_history (note_id, content, saved_at) VALUES ('{0}', 'v1', 10), ('{0}', 'v2', 20), "
      "('{1}', 'm', 10), ('{2}', 't', 10);"
      "UPDATE notes SET deleted_at = 5 WHERE id = '{2}';"
      "INSERT INTO folder_locks (path, locked_at) VALUES ('private', 1);",
      keep, moved, trashed));
  fs::rename(root / "moved.md", root / "elsewhere.md");  // a move the index has not seen
  fs::create_directory(root / ".trash");
  // Completes by hand what the deleted_at above began: the file lies in .trash under the id of its
  // note.
  fs::rename(root / "trashed.md", root / ".trash" / (trashed + ".md"));
  exec("INSERT INTO app_meta (key, value, updated_at) VALUES ('semantic_threshold', '0.5', 1)");

  auto history_of = [&](const std::string& id) {
    // Opens a pool of its own at each call, so it reads what is stored in the database at that
    // moment.
    auto pool = open_pool().value();
    auto conn = pool.acquire();
    return (*conn)->query<std::string>("SELECT content FROM note_history WHERE note_id = ? ORDER BY saved_at", id).value();
  };

  // A failing scan (the vault folder cannot be listed), twice: nothing of the old rows is lost.
  // The folder and a file trade places in one step: the open vault's lock-state pass, writing
  // its state file meanwhile, would make the folder again in a gap between two renames.
  const fs::path away = root.string() + ".away";
  // The exchange needs both names to exist, and on one file system, so the file is made beside the
  // vault folder and not inside it.
  std::ofstream(away) << "";
  auto trade_places = [&] {
    // RENAME_EXCHANGE swaps the two names in one atomic step, and a second call undoes the first.
    ASSERT_EQ(::renameat2(AT_FDCWD, away.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE), 0) << std::strerror(errno);
  };
  trade_places();
  // The second attempt starts from what the first failure left behind. That is where history, star
  // and lock could be lost, if they were gathered again from tables already emptied.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Answer failed = call("vault_reset_index");
    ASSERT_FALSE(failed.ok) << failed.body.dump();
    EXPECT_EQ(failed.body["kind"], "InvalidVault") << failed.body.dump();
  }
  trade_places();
  // `away` names the empty file again only after the second trade; before it, that name stands for
  // the vault.
  fs::remove(away);

  // A folder below the root that cannot be listed fails nothing: the rest is indexed.
  make_unwalkable_folder(root, "deep");
  const Answer a = call("vault_reset_index");
  // Too deep for std::filesystem's removal.
  ASSERT_EQ(std::system(("rm -rf '" + (root / "deep").string() + "'").c_str()), 0);
  // Checked after the removal, so that the deep folder is gone even when the reset has failed.
  ASSERT_TRUE(a.ok) << a.body.dump();
  // keep.md and elsewhere.md. The file in .trash is not indexed, and all notes count as inserted
  // because the index was built anew.
  EXPECT_EQ(a.body, Json({{"inserted", 2}, {"updated", 0}, {"unchanged", 0}, {"deleted", 0}, {"note_count", 2}}));
  const std::string new_keep = id_of("keep.md");
  EXPECT_NE(new_keep, keep) << "every note has a new id";
  EXPECT_EQ(history_of(new_keep), (std::vector<std::string>{"v1", "v2"}));
  // 11 means that both flags are 1; either one alone would give 10 or 1.
  EXPECT_EQ(query_one<std::int64_t>("SELECT starred * 10 + locked FROM notes WHERE id = '" + new_keep + "'"), 11);
  EXPECT_EQ(query_one<std::int64_t>("SELECT starred + locked FROM notes WHERE path = 'elsewhere.md'"), 0);
  // Of the four rows, v1 and v2 of keep.md remain. Its path still has a file, while moved.md and
  // trashed.md have none at their old paths.
  EXPECT_EQ(query_one<std::int64_t>("SELECT COUNT(*) FROM note_history"), 2)
      << "history of the moved and the trashed note is gone";
  EXPECT_EQ(query_one<std::int64_t>("SELECT COUNT(*) FROM notes WHERE deleted_at IS NOT NULL"), 0);
  EXPECT_EQ(query_one<std::int64_t>("SELECT COUNT(*) FROM folder_locks"), 1);
  EXPECT_EQ(query_one<std::string>("SELECT value FROM app_meta WHERE key = 'semantic_threshold'"), "0.5");
  // The row that holds the carried data must not outlive a successful reset.
  EXPECT_EQ(query_one<std::int64_t>("SELECT COUNT(*) FROM app_meta WHERE key = 'reset_index_carry'"), 0);
  // No chunk keeps an earlier embedding; all wait to be embedded again.
  EXPECT_EQ(query_one<std::int64_t>("SELECT COUNT(*) FROM chunk_embeddings WHERE status != 'pending'"), 0);
}

TEST_F(VaultCommandsTest, ResetOfAnEmptyVault) {
  ASSERT_TRUE(open(make_vault("v")));
  EXPECT_EQ(call("vault_reset_index").body,
            Json({{"inserted", 0}, {"updated", 0}, {"unchanged", 0}, {"deleted", 0}, {"note_count", 0}}));
}

TEST_F(VaultCommandsTest, SemanticThreshold) {
  // Without a vault the default can be read, but a new value cannot be set. Comparing the dumped
  // text also tells 1.0 from 1, which a comparison of numbers would not.
  EXPECT_EQ(call("semantic_threshold").body.dump(), "0.35");
  EXPECT_EQ(call("set_semantic_threshold", {{"value", 0.5}}).body, error("NoVault", "no vault is currently open"));
  ASSERT_TRUE(open(make_vault("v")));
  struct Case {
    Json value;
    std::string stored;
    std::string answer;
  };
  // Values outside 0 to 1 are clamped: 1.7 gives 1 and -0.2 gives 0. The value is kept in single
  // precision, hence 0.33333334 for a third, and -0.0 keeps its sign since it is not less than 0.
  const Case cases[] = {
      {1.7, "1", "1.0"},          {-0.2, "0", "0.0"},
      {0.5, "0.5", "0.5"},        {1, "1", "1.0"},
      {0.35, "0.35", "0.35"},     {1.0 / 3.0, "0.33333334", "0.33333334"},
      {-0.0, "-0", "-0.0"},       {0.6, "0.6", "0.6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const Answer set = call("set_semantic_threshold", {{"value", c.value}});
    ASSERT_TRUE(set.ok) << set.body.dump();
    EXPECT_EQ(set.body.dump(), c.answer);
    EXPECT_EQ(query_one<std::string>("SELECT value FROM app_meta WHERE key = 'semantic_threshold'"), c.stored);
    EXPECT_EQ(call("semantic_threshold").body.dump(), c.answer);
  }
  // A stored value that is no number or lies out of range gives the default: "1.5" reads as 0.35
  // and is not clamped to 1 as it would be when set.
  for (const char* stored : {"abc", "1.5", "-0.1", ""}) {
    exec(fmt::format("UPDATE app_meta SET value = '{}' WHERE key = 'semantic_threshold'", stored));
    EXPECT_EQ(call("semantic_threshold").body.dump(), "0.35") << stored;
  }
}

TEST_F(VaultCommandsTest, EmbedStatus) {
  const auto status = [](std::int64_t pending, std::int64_t active) {
    return Json({{"pending", pending}, {"active", active}, {"model_loaded", false}});
  };
  EXPECT_EQ(call("embed_status").body, status(0, 0));
  ASSERT_TRUE(open(make_vault("v", {{"a.md", "alpha\n"}, {"b.md", "beta\n"}})));
  const auto queued = query_one<std::int64_t>("SELECT COUNT(*) FROM chunk_embeddings").value();
  // At least two rows are needed, so that the lowest and the highest rowid below are different
  // chunks.
  ASSERT_GE(queued, 2);
  EXPECT_EQ(call("embed_status").body, status(queued, 0));
  exec(
      "UPDATE chunk_embeddings SET status = 'failed' WHERE rowid = (SELECT MIN(rowid) FROM chunk_embeddings);"
      "UPDATE chunk_embeddings SET status = 'active' WHERE rowid = (SELECT MAX(rowid) FROM chunk_embeddings);");
  // One chunk failed and one is active, so two have left `pending`. The failed one is counted in
  // neither field.
  EXPECT_EQ(call("embed_status").body, status(queued - 2, 1));
}

// Whether meaning search has a model: none without a folder; a found model counts before its
// first load; one that failed to load does not.
TEST_F(VaultCommandsTest, EmbedStatusSaysWhetherAModelIsThere) {
  const auto model_loaded = [&] { return call("embed_status").body.at("model_loaded"); };
  EXPECT_EQ(model_loaded(), false);
  const fs::path dir = home_ / "model";
  fs::create_directories(dir);
  // Neither file has to be valid for the first check: before a load is tried, the status goes by
  // their being there.
  write(dir, kModelFileName, "not a model");
  write(dir, kTokenizerFileName, "{}");
  engine_->model_dir = dir;
  EXPECT_EQ(model_loaded(), true);
  // The first load is tried here and fails on the bad content; from then on the status says false.
  EXPECT_FALSE(embed_query(*engine_, "x", true));
  EXPECT_EQ(model_loaded(), false);
  ASSERT_TRUE(open(make_vault("v", {{"a.md", "alpha\n"}})));
  // Opening a vault does not bring the failed model back.
  EXPECT_EQ(model_loaded(), false);
}

TEST_F(VaultCommandsTest, ImageBasenamesWalkTheDiskEachTime) {
  const auto root = make_vault("v", {{"a.md", "![[icon.png]]\n"}, {"img/Icon.PNG", "x"}, {".hidden/h.png", "x"}});
  ASSERT_TRUE(open(root));
  // The key is the file name in lower case, the value is the path as written on disk. The image in
  // the hidden folder is left out.
  EXPECT_EQ(call("vault_image_basenames").body, Json({{"icon.png", "img/Icon.PNG"}}));
  // Written after the vault was opened and without a scan, so it is found only if the command
  // walks the disk again.
  write(root, "new/photo.jpeg", "x");
  EXPECT_EQ(call("vault_image_basenames").body, Json({{"icon.png", "img/Icon.PNG"}, {"photo.jpeg", "new/photo.jpeg"}}));
  // Taken after the last command, so the read access to the open vault is not held while one runs.
  auto slot = state_.vault().read();
  EXPECT_EQ((*slot)->image_basenames->read()->size(), 1u) << "the open vault's map is not touched";
}

}  // namespace
}  // namespace velloran::app
