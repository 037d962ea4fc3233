/*
 * Runs vault maintenance on a real vault and judges it by the log lines it writes, the rows and
 * files it leaves and the event it sends. The first test prepares work for the cleanup steps and
 * runs them twice, the second run having to be silent. The second test closes the database first,
 * so that failures must be logged without stopping the sequence.
 */
#include "app/maintenance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/vault_test_support.h"
#include "base/log.h"
#include "core/vault.h"

namespace velloran::app {
namespace {

using base::log::CaptureLog;
using base::log::Level;

class MaintenanceTest : public testing::VaultAppTest {};

TEST_F(MaintenanceTest, StepsAndTheirLogLines) {
  const auto root = make_vault("v", {{"a.md", "A\n"}});
  ASSERT_TRUE(open(root));
  const core::Pool pool = open_pool().value();
  // No chunk has the hashes gone1 and gone2, so both rows are orphans; one is active and one
  // pending because removal must ignore the status, giving a count of 2. Deleting the
  // fts_backfilled key makes the backfill run again, and the single note a.md gives its count of
  // 1.
  exec(
      "INSERT INTO chunk_embeddings (content_hash, text, model_version, status, updated_at) VALUES"
      " ('gone1', 't', 'm', 'active', 1), ('gone2', 't', 'm', 'pending', 1);"
      "DELETE FROM app_meta WHERE key = 'fts_backfilled';");
  // The temporary file of a note write that a crash cut short.
  const auto temp = root / ".a.md.77.0.velloran-tmp";
  std::ofstream(temp) << "half";
  // The age is set after the write, which would itself renew the file time. Five seconds beyond
  // kStaleWriteTempAge put the file clearly past the limit without waiting.
  std::filesystem::last_write_time(temp, std::filesystem::file_time_type::clock::now() - core::kStaleWriteTempAge -
                                             std::chrono::seconds(5));

  {
    // The capture ends with this block, so the lines of the first run cannot be taken for lines of
    // the second.
    CaptureLog log;
    vault_maintenance(pool, root);
    const auto gc = log.find("gc: removed orphan embeddings", Level::Info);
    ASSERT_EQ(gc.size(), 1u);
    EXPECT_EQ(gc[0].target, "velloran_lib::commands");
    EXPECT_EQ(gc[0].field("count"), "2");
    const auto fts = log.find("fts: backfilled notes", Level::Info);
    ASSERT_EQ(fts.size(), 1u);
    EXPECT_EQ(fts[0].field("count"), "1");
    const auto swept = log.find("removed stale write temporaries", Level::Info);
    ASSERT_EQ(swept.size(), 1u);
    EXPECT_EQ(swept[0].field("count"), "1");
    EXPECT_FALSE(std::filesystem::exists(temp));
  }
  {
    // Nothing left to do: no line at all.
    CaptureLog log;
    vault_maintenance(pool, root);
    // Only the maintenance target has to be silent; lines from other targets are allowed.
    for (const auto& e : log.events()) EXPECT_NE(e.target, "velloran_lib::commands") << e.message;
  }
  EXPECT_EQ(query_one<std::int64_t>("SELECT COUNT(*) FROM chunk_embeddings WHERE content_hash LIKE 'gone%'"), 0);
}

// A vault closed while its maintenance runs: every step fails, each with its warning, and the
// event is still sent.
TEST_F(MaintenanceTest, EveryStepFailingStillEndsWithTheEvent) {
  const auto root = make_vault("v", {{"a.md", "A\n"}});
  ASSERT_TRUE(open(root));
  const core::Pool pool = open_pool().value();
  // Closing the pool makes the scan, the orphan removal and the backfill fail with an error whose
  // debug text starts with "Sql". The sweep of temporary files takes only the folder and has no
  // failure line, so it is not in the list below.
  pool.close();

  CaptureLog log;
  maintenance_task(app(), pool, root);
  for (const char* message : {"full_scan failed", "orphan embedding gc failed", "fts backfill failed"}) {
    const auto warned = log.find(message, Level::Warn);
    ASSERT_EQ(warned.size(), 1u) << message;
    EXPECT_EQ(warned[0].target, "velloran_lib::commands");
    EXPECT_TRUE(warned[0].field("error").value_or("").starts_with("Sql")) << *warned[0].field("error");
  }
  // The wait comes before the payload is read, because at(0) needs an event that has already
  // arrived. Its four lists are empty whatever the steps did: the event carries no details of the
  // scan.
  ASSERT_TRUE(events_.wait_for("vault://changed"));
  EXPECT_EQ(events_.payloads("vault://changed").at(0).dump(), R"({"inserted":[],"updated":[],"deleted":[],"renamed":[]})");
}

}  // namespace
}  // namespace velloran::app
