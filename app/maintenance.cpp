#include "app/maintenance.h"

#include "app/vault_events.h"
#include "base/log.h"
#include "core/fts.h"
#include "core/indexer.h"
#include "core/vault.h"

namespace velloran::app {

namespace {

// Embeddings and pending embedding jobs whose text no live chunk has any more.
base::Result<std::uint64_t, core::VaultError> remove_orphan_embeddings(const core::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(core::VaultError(conn.error()));
  // The orphans are found through the index of the hashes alone: a scan of the table itself
  // would read every stored text and vector, most of the file, and leave it all mapped.
  auto removed = (*conn)->execute(
      "DELETE FROM chunk_embeddings WHERE content_hash IN (\n"
      "  SELECT e.content_hash FROM chunk_embeddings e\n"
      "  WHERE NOT EXISTS (\n"
      "    SELECT 1 FROM chunks c\n"
      "    WHERE c.content_hash = e.content_hash\n"
      "      AND c.deleted_at IS NULL\n"
      "  )\n"
      ")");
  if (!removed) return base::fail(core::VaultError(removed.error()));
  return *removed;
}

}  // namespace

void vault_maintenance(const core::Pool& pool, const std::filesystem::path& vault_root) {
  namespace log = base::log;
  if (auto scan = core::full_scan(vault_root, pool); !scan) {
    log::warn(kCommandsLogTarget, "full_scan failed", {{"error", scan.error().debug()}});
  }
  if (auto removed = remove_orphan_embeddings(pool); !removed) {
    log::warn(kCommandsLogTarget, "orphan embedding gc failed", {{"error", removed.error().debug()}});
  } else if (*removed > 0) {
    log::info(kCommandsLogTarget, "gc: removed orphan embeddings", {{"count", *removed}});
  }
  if (auto added = core::backfill_if_needed(pool); !added) {
    log::warn(kCommandsLogTarget, "fts backfill failed", {{"error", added.error().debug()}});
  } else if (*added > 0) {
    log::info(kCommandsLogTarget, "fts: backfilled notes", {{"count", *added}});
  }
  // Temporary files of note writes cut short by a crash would otherwise stay for ever.
  if (const std::size_t swept = core::remove_stale_write_temps(vault_root); swept > 0) {
    log::info(kCommandsLogTarget, "removed stale write temporaries", {{"count", static_cast<std::uint64_t>(swept)}});
  }
}

void maintenance_task(const shell::AppHandle& app, const core::Pool& pool, const std::filesystem::path& vault_root) {
  vault_maintenance(pool, vault_root);
  (void)emit_vault_changed(app, VaultChangedPayload{});
}

}  // namespace velloran::app
