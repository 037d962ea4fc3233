#include "app/open_vault.h"

#include <gtest/gtest.h>

#include "app/vault_test_support.h"
#include "base/log.h"
#include "core/manifest.h"
#include "core/recent.h"

namespace velloran::app {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::VaultAppTest;

class OpenVaultTest : public VaultAppTest {};

// Three files give two notes, as the picture only enters the image-name map. That the first open
// sends no event shows at the end, where the second open's event is the only one recorded.
TEST_F(OpenVaultTest, FirstOpenScansInlineAndSendsNoEvent) {
  const auto root = make_vault("v", {{"a.md", "# A\n"}, {"sub/b.md", "B [[a]]\n"}, {"img/p.PNG", "png"}});
  base::log::CaptureLog log;
  auto status = open(root, true);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->vault_path, root.string());
  EXPECT_EQ(status->workspace_dir, data_dir_of(root).string());
  EXPECT_EQ(status->note_count, 2) << "the scan ran before the open returned";
  EXPECT_TRUE(status->has_obsidian);
  EXPECT_EQ(status->obsidian_import, std::nullopt);
  EXPECT_TRUE(status->obsidian_import_offer);

  // A fresh index goes through the version step as well, so the line is logged although there are
  // no notes to chunk again.
  EXPECT_EQ(log.find("chunker version bumped: re-chunking all notes", base::log::Level::Info).size(), 1u);
  EXPECT_EQ(query_one<std::string>("SELECT value FROM app_meta WHERE key = 'chunker_version'"), "2");
  EXPECT_EQ(query_one<std::string>("SELECT value FROM app_meta WHERE key = 'fts_backfilled'"), "true");
  // The join counts only map entries whose full-text row exists, so an entry without its row would
  // make the number fall below 2.
  EXPECT_EQ(query_one<std::int64_t>("SELECT COUNT(*) FROM notes_fts_map m JOIN notes_fts f ON f.rowid = m.rowid"), 2)
      << "every note has its full-text row";
  for (const char* sub : {"cache", "themes"}) EXPECT_TRUE(fs::is_directory(data_dir_of(root) / sub)) << sub;
  EXPECT_TRUE(fs::exists(data_dir_of(root) / "workspace.toml"));

  {
    // The read lock ends with this block. Held any longer, it would block the second open below,
    // which needs the write lock to replace the vault.
    auto slot = state_.vault().read();
    ASSERT_TRUE(*slot);
    EXPECT_EQ((*slot)->root, root);
    // The key is the file name in lower case, while the value keeps the path as it is on disk.
    EXPECT_EQ(*(*slot)->image_basenames->read(), (core::ImageNameMap{{"p.png", "img/p.PNG"}}));
    ASSERT_EQ(watcher_.starts.size(), 1u);
    EXPECT_EQ(watcher_.starts[0].target.generation, (*slot)->generation);
    EXPECT_EQ(watcher_.starts[0].target.root, root);
    // Compares the pointers: the watcher chain and the open vault must share one registry, not
    // hold equal ones.
    EXPECT_EQ(watcher_.starts[0].target.self_writes, (*slot)->self_writes);
    EXPECT_GT((*slot)->watcher.use_count(), 0) << "the watcher is attached";
    EXPECT_TRUE((*slot)->sync_task) << "the sync task is attached";
  }
  const auto recent = core::load_recent().value();
  EXPECT_EQ(recent.recent, std::vector<std::string>{root.string()});
  EXPECT_EQ(recent.last, root.string());

  // A second open of the now indexed vault runs maintenance in the background, which ends with
  // the event; it is the only event of both opens.
  ASSERT_TRUE(open(root, true));
  ASSERT_TRUE(events_.wait_for("vault://changed"));
  EXPECT_EQ(events_.payloads("vault://changed"),
            std::vector<Json>{Json::parse(R"({"inserted":[],"updated":[],"deleted":[],"renamed":[]})")});
  // The serialized text is compared too, which also fixes the order of the keys.
  EXPECT_EQ(events_.payloads("vault://changed")[0].dump(), R"({"inserted":[],"updated":[],"deleted":[],"renamed":[]})");
}

// The first open fills the index and stores version 2. Setting it back to 1 makes the next open
// see an older index, and as that index has notes, the chunks are rebuilt by the background
// maintenance.
TEST_F(OpenVaultTest, ReopenWithAnOlderChunkerVersionRechunksInTheBackground) {
  const auto root = make_vault("v", {{"a.md", "alpha\n"}, {"b.md", "beta\n"}});
  ASSERT_TRUE(open(root));
  const auto chunks = query_one<std::int64_t>("SELECT COUNT(*) FROM chunks WHERE deleted_at IS NULL").value();
  ASSERT_GT(chunks, 0);
  exec("UPDATE app_meta SET value = '1' WHERE key = 'chunker_version'");

  base::log::CaptureLog log;
  ASSERT_TRUE(open(root));
  EXPECT_EQ(log.find("chunker version bumped: re-chunking all notes").size(), 1u);
  ASSERT_TRUE(events_.wait_for("vault://changed"));
  EXPECT_EQ(query_one<std::int64_t>("SELECT COUNT(*) FROM chunks WHERE deleted_at IS NULL"), chunks)
      << "maintenance gave every note its chunks again";
  // As many pending entries as live chunks: the rebuilt chunks wait for their vectors again.
  EXPECT_EQ(query_one<std::int64_t>("SELECT COUNT(*) FROM chunk_embeddings WHERE status = 'pending'"), chunks);
}

TEST_F(OpenVaultTest, OpeningAnotherVaultReplacesThePreviousOne) {
  const auto a = make_vault("a", {{"a.md", "A\n"}});
  const auto b = make_vault("b", {{"b.md", "B\n"}});
  ASSERT_TRUE(open(a));
  // Keeps a handle of its own, because the record that holds the pool is destroyed when the second
  // vault is installed.
  const core::Pool a_pool = open_pool().value();
  std::shared_ptr<SelfWriteRegistry> a_writes;
  {
    auto slot = state_.vault().read();
    // Holding this pointer keeps the first registry alive, so the second cannot be given the same
    // address and the comparison below means something.
    a_writes = (*slot)->self_writes;
  }

  auto status = open(b);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->vault_path, b.string());
  EXPECT_TRUE(a_pool.is_closed()) << "the previous vault's pool is closed";
  EXPECT_TRUE(*watcher_.starts[0].stopped) << "the previous vault's watcher is stopped";
  EXPECT_FALSE(*watcher_.starts[1].stopped);
  {
    auto slot = state_.vault().read();
    EXPECT_EQ((*slot)->root, b);
    EXPECT_NE((*slot)->self_writes, a_writes);
  }
  // The vault opened last stands first.
  EXPECT_EQ(core::load_recent().value().recent, (std::vector<std::string>{b.string(), a.string()}));
}

// The manifest is mounted before the state is touched, so an error there returns while the first
// vault is still installed and its pool open.
TEST_F(OpenVaultTest, AFailedOpenLeavesThePreviousVaultOpen) {
  const auto a = make_vault("a", {{"a.md", "A\n"}});
  const auto b = make_vault("b");
  ASSERT_TRUE(open(a));
  const auto b_data = data_dir_of(b);
  fs::create_directories(b_data);
  // Schema version 2 is one above the version the program expects, which makes mounting fail. The
  // data folder is made by hand, since this vault was not opened before.
  std::ofstream(b_data / "workspace.toml") << "schema_version = 2\nvault_path = \"x\"\ncreated_at = 1\nlast_mounted_at = 1\n";

  auto status = open(b);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), (IpcError{"SchemaMismatch", "workspace manifest schema mismatch: got 2, expected 1", false}));
  auto slot = state_.vault().read();
  ASSERT_TRUE(*slot);
  EXPECT_EQ((*slot)->root, a);
  EXPECT_FALSE((*slot)->pool.is_closed());
}

// Each case saves a list, opens the same vault and reads the list back. "/x" is saved as the last
// vault beforehand, so finding the opened path there shows that it was written.
TEST_F(OpenVaultTest, RecentListOrder) {
  const auto v = make_vault("v");
  const std::string p = v.string();
  struct Case {
    std::vector<std::string> before;
    std::vector<std::string> after;
  };
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("/other/" + std::to_string(i));
  std::vector<std::string> ten_after = {p};
  // The list holds ten entries: the opened vault in front leaves room for "/other/0" to
  // "/other/8", and "/other/9" drops out.
  ten_after.insert(ten_after.end(), ten.begin(), ten.begin() + 9);
  const Case cases[] = {
      {{}, {p}},
      {ten, ten_after},
      {{"/x", p, "/y", p, "/z"}, {p, "/x", "/y", "/z"}},
      {{p + "/", "/X"}, {p, p + "/", "/X"}},  // only the exact text counts as the same vault
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(core::save_recent(core::RecentList{c.before, std::string("/x")}));
    ASSERT_TRUE(open(v));
    const auto list = core::load_recent().value();
    EXPECT_EQ(list.recent, c.after);
    EXPECT_EQ(list.last, p);
  }
  // An unreadable list is replaced by one with just this vault.
  std::ofstream(home_ / "data" / "Velloran" / "recent.json") << "{broken";
  ASSERT_TRUE(open(v));
  EXPECT_EQ(core::load_recent().value().recent, std::vector<std::string>{p});
}

// The list is saved after the vault is installed and its watcher and sync task are attached, so a
// failure there costs only a warning.
TEST_F(OpenVaultTest, RecentListThatCannotBeSavedDoesNotFailTheOpen) {
  const auto v = make_vault("v", {{"a.md", "A\n"}});
  // This first open indexes the note, so the next one takes the background path whose event is
  // awaited below. It also writes the list file that is then removed.
  ASSERT_TRUE(open(v));
  // A folder in the list's place: it can be neither read nor written, whoever runs the test.
  const auto list_file = home_ / "data" / "Velloran" / "recent.json";
  fs::remove(list_file);
  fs::create_directories(list_file);

  base::log::CaptureLog log;
  auto status = open(v);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(log.find("recent vaults list could not be saved", base::log::Level::Warn).size(), 1u);
  EXPECT_TRUE(events_.wait_for("vault://changed")) << "maintenance still runs";
  auto slot = state_.vault().read();
  ASSERT_TRUE(*slot);
  EXPECT_GT((*slot)->watcher.use_count(), 0);
  EXPECT_TRUE((*slot)->sync_task);
}

TEST_F(OpenVaultTest, WatcherThatCannotStart) {
  const auto v = make_vault("v", {{"a.md", "A\n"}});
  watcher_.fail = true;
  base::log::CaptureLog log;
  auto status = open(v);
  ASSERT_TRUE(status);
  const auto warned = log.find("vault watcher failed to start", base::log::Level::Warn);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "velloran_lib::watcher_bridge");
  // The error is logged in its debug form, with the kind's name and quoted fields.
  EXPECT_EQ(warned[0].field("error"), R"(Io { path: ")" + v.string() + R"(", source: "no watch" })");
  auto slot = state_.vault().read();
  ASSERT_TRUE(*slot);
  // Nothing is attached in the watcher's place, while the sync task does not depend on it and is
  // there.
  EXPECT_EQ((*slot)->watcher.use_count(), 0);
  EXPECT_TRUE((*slot)->sync_task);
}

// The first open indexes "é" as one code point (C3 A9). The inserted row spells it as "e" with a
// combining accent (CC 81), so the index holds two live rows for one file until the next open
// merges them.
TEST_F(OpenVaultTest, NfcDuplicatesAreMergedAtOpen) {
  const auto v = make_vault("v", {{"caf\xC3\xA9.md", "cafe\n"}});
  ASSERT_TRUE(open(v));
  // A second row for the same note under the decomposed spelling, as another system wrote it.
  exec(
      "INSERT INTO notes (id, path, content_hash, updated_at) VALUES ('01ZZZZZZZZZZZZZZZZZZZZZZZZ', "
      "'cafe\xCC\x81.md', 'x', 1)");

  base::log::CaptureLog log;
  auto status = open(v);
  ASSERT_TRUE(status);
  const auto merged = log.find("normalized note paths: removed NFC/NFD duplicates", base::log::Level::Info);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].field("count"), "1");
  // The notes are counted after the merge, so the status says 1 and not 2.
  EXPECT_EQ(status->note_count, 1);
  ASSERT_TRUE(events_.wait_for("vault://changed"));
}

}  // namespace
}  // namespace velloran::app
