#include "app/open_vault.h"

#include <fmt/format.h>

#include <limits>

#include "app/commands/helpers.h"
#include "app/maintenance.h"
#include "app/vault_events.h"
#include "app/vault_repairs.h"
#include "base/log.h"
#include "base/time.h"
#include "core/attachments.h"
#include "core/db.h"
#include "core/fts.h"
#include "core/manifest.h"
#include "core/recent.h"
#include "core/state_sync.h"
#include "core/vault.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "shell/runtime.h"

namespace velloran::app {

namespace {

namespace fs = std::filesystem;
namespace log = base::log;

constexpr std::string_view kWatcherLogTarget = "velloran_lib::watcher_bridge";

IpcError from_vault(const core::VaultError& e) { return ipc_error_from_vault_error(e); }

std::string watch_error_debug(const core::WatchPathError& e) {
  switch (e.kind) {
    case core::WatchPathError::Kind::Io:
      return fmt::format("Io {{ path: {}, source: {} }}", core::quote_path(e.path), core::quote_path(e.source));
    case core::WatchPathError::Kind::OutsideVault:
      return fmt::format("OutsideVault {{ path: {} }}", core::quote_path(e.path));
    case core::WatchPathError::Kind::InvalidUtf8:
      return fmt::format("InvalidUtf8 {{ path: {} }}", core::quote_path(e.path));
  }
  return e.to_string();
}

std::int32_t clamp_count(std::int64_t n) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::int32_t>::max()));
}

// The vault moves to the front of the recent list and becomes the one to reopen at the next
// start. An unreadable list is replaced.
base::Result<void, core::VaultError> remember_vault(const fs::path& path) {
  auto list = core::load_recent();
  core::RecentList recent = list ? std::move(*list) : core::RecentList{};
  core::note_vault_opened(recent, platform::path_text(path));
  return core::save_recent(recent);
}

}  // namespace

base::Result<std::int32_t, core::db::SqlError> count_live_notes(const core::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(conn.error());
  auto n = (*conn)->query_one<std::int64_t>("SELECT COUNT(*) FROM notes WHERE deleted_at IS NULL");
  if (!n) return base::fail(n.error());
  return clamp_count(*n);
}

VaultStatus build_vault_status(const fs::path& root, const fs::path& data_dir, bool has_obsidian,
                               std::int32_t note_count) {
  VaultStatus status;
  status.vault_path = strip_verbatim_prefix(root);
  status.workspace_dir = strip_verbatim_prefix(data_dir);
  status.has_obsidian = has_obsidian;
  status.note_count = note_count;
  if (auto manifest = core::read_manifest(data_dir)) status.obsidian_import = manifest->obsidian_import;
  status.obsidian_import_offer = has_obsidian && !status.obsidian_import;
  return status;
}

base::Result<VaultStatus, IpcError> open_vault(const shell::AppHandle& app, AppState& state, const fs::path& path,
                                               bool has_obsidian, const OpenVaultOptions& options) {
  // 1-2: the data folder with "cache" and "themes", private to the user.
  auto data_dir = core::vault_data_dir(path);
  if (!data_dir) return base::fail(from_vault(data_dir.error()));
  auto canonical_root = platform::canonical_path(path);
  if (!canonical_root) return base::fail(from_vault(core::VaultError::io(canonical_root.error())));
  for (const fs::path& dir : {*data_dir, *data_dir / "cache", *data_dir / "themes"}) {
    if (auto made = platform::create_private_dirs(dir); !made) {
      return base::fail(from_vault(core::VaultError::io(made.error())));
    }
  }

  // 3-4: manifest and database.
  if (auto m = core::mount_workspace(*data_dir, path, base::unix_ms_now()); !m) return base::fail(from_vault(m.error()));
  // The program keeps the pool open while it serves searches: its connections read unmapped.
  auto opened = core::open_db(*data_dir, core::DbReads::Unmapped);
  if (!opened) return base::fail(from_vault(opened.error()));
  core::Pool pool = std::move(*opened);
  if (auto m = core::run_migrations(pool); !m) {
    pool.close();
    return base::fail(from_vault(m.error()));
  }

  // 5-6: repairs; a failure leaves the index as it was and the open goes on.
  if (auto bumped = ensure_chunker_version(pool, path); !bumped) {
    log::warn(kCommandsLogTarget, "chunker version check failed", {{"error", bumped.error().debug()}});
  } else if (*bumped) {
    log::info(kCommandsLogTarget, "chunker version bumped: re-chunking all notes");
  }
  if (auto merged = merge_nfc_duplicates(pool, path); !merged) {
    log::warn(kCommandsLogTarget, "note path normalization failed", {{"error", merged.error().debug()}});
  } else if (*merged > 0) {
    log::info(kCommandsLogTarget, "normalized note paths: removed NFC/NFD duplicates", {{"count", *merged}});
  }
  if (auto folded = fold_vanished_into_alive(pool, path); !folded) {
    log::warn(kCommandsLogTarget, "trash repair failed", {{"error", folded.error().debug()}});
  } else if (*folded > 0) {
    log::info(kCommandsLogTarget, "trash: folded entries of notes that came back into them", {{"count", *folded}});
  }

  // 7-10: an empty index is filled before the open returns; otherwise in the background.
  const bool was_empty = count_live_notes(pool).value_or(0) == 0;
  auto walk = shell::async_runtime().spawn_blocking([root = path] { return core::vault_image_map(root); });
  core::ImageNameMap images = walk.join().value_or(core::ImageNameMap{});
  if (was_empty) {
    // An index without notes needs no full-text backfill: settling its flag first (nothing to
    // write) spares the maintenance below a second pass over every row the scan writes.
    (void)core::backfill_if_needed(pool);
    vault_maintenance(pool, path);
  }
  const std::int32_t note_count = count_live_notes(pool).value_or(0);

  // 11-12: the first write section replaces the previous vault.
  const std::uint64_t generation = state.next_generation();
  auto record = std::make_unique<OpenVault>(path, *data_dir, *canonical_root, pool, has_obsidian, generation);
  *record->image_basenames->write() = std::move(images);
  const auto self_writes = record->self_writes;
  {
    auto slot = state.vault().write();
    std::unique_ptr<OpenVault> previous = std::move(*slot);
    if (previous) {
      previous->pool.close();
      previous.reset();
    }
    *slot = std::move(record);
  }

  // 13-14: the watcher chain; without it the vault stays open and scans pick up changes.
  auto watcher = options.start_watcher(WatchTarget{app, path, *data_dir, generation, self_writes});
  if (!watcher) {
    log::warn(kWatcherLogTarget, "vault watcher failed to start", {{"error", watch_error_debug(watcher.error())}});
  } else {
    state.attach_watcher(generation, std::move(*watcher));
  }

  // 15-16: the lock-state sync task.
  state.attach_sync_task(generation, core::state_sync_task(shell::async_runtime(), path, pool, shell_event_sink(app)));

  // 17: the vault is open and watched by now, so a list that cannot be saved does not undo it.
  if (auto saved = remember_vault(path); !saved) {
    log::warn(kCommandsLogTarget, "recent vaults list could not be saved", {{"error", saved.error().debug()}});
  }

  // 18: maintenance of a vault that was indexed before.
  if (!was_empty) {
    shell::async_runtime().spawn_blocking([app, pool, root = path] { maintenance_task(app, pool, root); });
  }

  return build_vault_status(path, *data_dir, has_obsidian, note_count);
}

}  // namespace velloran::app
