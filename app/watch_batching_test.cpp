/*
 * Checks the batcher and its path filter against a real temporary folder and made-up times. The
 * fixture gives each test its own root and batcher; `see` records an event at t0 without touching
 * the disk, and `flush` asks for the batch one quiet period later. Because the disk is consulted
 * only at the flush, files and events can be arranged independently.
 */
#include "app/watch_batching.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_dir.h"
#include "base/unicode.h"

namespace velloran::app {
namespace {

namespace fs = std::filesystem;
using Event = platform::FolderEvent;

struct Batching : ::testing::Test {
  base::testing::TempDir tmp;
  fs::path root = tmp.path();
  base::rt::Clock::time_point t0{};
  // Must stay below `root` and `t0`: members are initialised in declaration order, and this one
  // reads both.
  WatchBatcher batcher{root, t0};

  void touch(const fs::path& rel) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << "text\n";
  }
  void see(Event::Kind kind, Event::Sub sub, std::vector<fs::path> rel) {
    for (auto& p : rel) p = root / p;
    batcher.on_event(Event{kind, sub, std::move(rel)}, t0);
  }
  core::WatchBatch flush() {
    // Exactly kWatchQuiet after t0 is enough, since the batcher compares with >=.
    auto batch = batcher.on_quiet_wait(t0 + kWatchQuiet);
    return batch ? *batch : core::WatchBatch{};
  }
};

TEST_F(Batching, AFileIsGoneOnlyWhenItsVaultPathNamesNoFile) {
  const std::string nfc = "caf\u00e9.md";
  const std::string nfd = base::nfd(nfc);
  ASSERT_NE(nfc, nfd);
  touch(nfc);
  // Another program wrote a decomposed copy and removed it again: the note is still there.
  see(Event::Kind::Create, Event::Sub::File, {nfd});
  // Takes the place of the creation under the same NFC key, so a single Removed entry is flushed;
  // the composed file still exists, which makes it a change.
  see(Event::Kind::Remove, Event::Sub::File, {nfd});
  core::WatchBatch batch = flush();
  EXPECT_EQ(batch.changed, (std::vector<std::string>{nfc}));
  EXPECT_TRUE(batch.gone.empty());

  fs::remove(root / nfc);
  // The first flush emptied the batcher, so this event starts a new burst.
  see(Event::Kind::Remove, Event::Sub::File, {nfc});
  EXPECT_EQ(flush().gone, (std::vector<std::string>{nfc}));
}

TEST_F(Batching, PathsNoVaultPathCanHoldAreLeftOut) {
  // The byte 0xff occurs nowhere in valid UTF-8, in a folder name or a file name.
  const struct {
    const char* why;
    fs::path rel;
  } cases[] = {
      {"a folder name that is not text", fs::path("\xff\xfe") / "notes" / "plan.md"},
      {"a file name that is not text", fs::path("notes") / "pl\xff.md"},
      {"a hidden folder", fs::path(".trash") / "x.md"},
      {"not a note", fs::path("notes") / "plan.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(watched_vault_path(root, root / c.rel), std::nullopt);
  }
  EXPECT_EQ(watched_vault_path(root, root / "notes" / "plan.md"), "notes/plan.md");
}

TEST_F(Batching, AFolderThatLeftTheVaultIsReportedGone) {
  touch("stays/a.md");
  fs::create_directories(root / "moved-away");
  // Moved out of the vault: the watcher reports the folder's old name alone.
  see(Event::Kind::Modify, Event::Sub::Name, {"moved-away"});
  // Renamed within: both names come; the new one exists.
  see(Event::Kind::Modify, Event::Sub::Name, {"old-name", "stays"});
  fs::remove(root / "moved-away");
  see(Event::Kind::Remove, Event::Sub::Folder, {"removed"});
  core::WatchBatch batch = flush();
  // "stays" is absent because it is still a folder on disk.
  EXPECT_EQ(batch.gone_folders, (std::vector<std::string>{"moved-away", "old-name", "removed"}));
  EXPECT_TRUE(batch.created.empty() && batch.changed.empty() && batch.gone.empty());
}

}  // namespace
}  // namespace velloran::app
