/*
 * Brings a vault's lock state file and the index's lock flags into agreement. A pass takes the
 * vault's lock, loads the file's state, merges the index's locks into a copy and then writes the
 * merged entries back to the note flags and folder rows. When storing is on, the file is saved
 * before the first row changes, so a failed save leaves the index as it was. The background loop
 * repeats the storing pass on a timer and reports index changes through the sink.
 */
#include "core/state_sync.h"

#include <set>
#include <unordered_map>

#include "base/log.h"
#include "base/rt/interval.h"
#include "core/db/pool.h"

namespace velloran::core {

namespace {

// The index's view of the locks: every locked alive note (ts 0) and every folder lock row
// (ts = locked_at, negative times as 0). The first row of a repeated key counts.
base::Result<SharedState, VaultError> index_view(db::Connection& conn) {
  SharedState view;
  auto notes = conn.query<std::string, std::int64_t>(
      "SELECT path, locked FROM notes WHERE deleted_at IS NULL AND locked = 1");
  if (!notes) return base::fail(notes.error());
  // Time 0 lets an entry recorded with a real time win: index {true, 0} against file {false, 5}
  // merges to {false, 5}, and the pass then unlocks the note.
  for (const auto& [path, locked] : *notes) view.notes.try_emplace(path, LockEntry{true, 0});
  auto folders = conn.query<std::string, std::int64_t>("SELECT path, locked_at FROM folder_locks");
  if (!folders) return base::fail(folders.error());
  for (const auto& [path, locked_at] : *folders) {
    view.folders.try_emplace(path, LockEntry{true, locked_at < 0 ? 0 : locked_at});
  }
  return view;
}

// A sync pass; `store` writes the merged state back to the file when it differs.
base::Result<bool, VaultError> sync_pass(const std::filesystem::path& vault_root, const db::Pool& pool, bool store) {
  SharedStateLock lock(vault_root);
  // Loading may rewrite the file and remove conflict copies, so a pass that must not write peeks
  // instead.
  const SharedState loaded = store ? load_shared_state(vault_root) : peek_shared_state(vault_root);

  auto conn = pool.acquire();
  if (!conn) return base::fail(conn.error());
  auto view = index_view(**conn);
  if (!view) return base::fail(view.error());

  // `loaded` stays untouched so that the comparison below can tell whether the index added
  // anything worth saving.
  SharedState merged = loaded;
  merge_shared_state(merged, *view);
  if (store && (merged.notes != loaded.notes || merged.folders != loaded.folders)) {
    if (auto saved = save_shared_state(vault_root, merged); !saved) return base::fail(saved.error());
  }

  bool changed = false;

  // Unlike the view above, this needs the unlocked notes too, since a file entry may lock one of
  // them.
  auto alive = (*conn)->query<std::string, std::string, std::int64_t>(
      "SELECT id, path, locked FROM notes WHERE deleted_at IS NULL");
  if (!alive) return base::fail(alive.error());
  std::unordered_map<std::string, std::pair<std::string, bool>> by_path;
  by_path.reserve(alive->size());
  for (auto& [id, path, locked] : *alive) by_path.try_emplace(std::move(path), std::move(id), locked != 0);
  for (const auto& [path, entry] : merged.notes) {
    auto it = by_path.find(path);
    // An entry without an alive note is passed over but stays in the merged state, so it can still
    // apply once a note has that path.
    if (it == by_path.end() || it->second.second == entry.locked) continue;
    auto r = (*conn)->execute("UPDATE notes SET locked = ? WHERE id = ?", std::int64_t{entry.locked ? 1 : 0},
                              it->second.first);
    if (!r) return base::fail(r.error());
    changed = true;
  }

  auto rows = (*conn)->query<std::string>("SELECT path FROM folder_locks");
  if (!rows) return base::fail(rows.error());
  const std::set<std::string> locked_folders(rows->begin(), rows->end());
  for (const auto& [path, entry] : merged.folders) {
    const bool present = locked_folders.contains(path);
    if (present && !entry.locked) {
      auto r = (*conn)->execute("DELETE FROM folder_locks WHERE path = ?", path);
      if (!r) return base::fail(r.error());
      changed = true;
    } else if (!present && entry.locked) {
      // Storing the entry's own time as `locked_at` makes the next pass read the same time back
      // and find nothing to change.
      auto r = (*conn)->execute("INSERT OR IGNORE INTO folder_locks (path, locked_at) VALUES (?, ?)", path, entry.ts);
      if (!r) return base::fail(r.error());
      changed = true;
    }
  }
  return changed;
}

}  // namespace

base::Result<bool, VaultError> sync_once(const std::filesystem::path& vault_root, const db::Pool& pool) {
  return sync_pass(vault_root, pool, true);
}

base::Result<bool, VaultError> apply_shared_state(const std::filesystem::path& vault_root, const db::Pool& pool) {
  return sync_pass(vault_root, pool, false);
}

}  // namespace velloran::core

namespace velloran::core {

base::rt::Task<void> state_sync_task(base::rt::Runtime& runtime, std::filesystem::path vault_root, db::Pool pool,
                                     std::shared_ptr<EventSink> sink, const base::rt::Clock& clock) {
  // The task owns its path, pool and sink, but holds the clock by reference, so the clock must
  // outlive the loop.
  return runtime.spawn_blocking([root = std::move(vault_root), pool = std::move(pool), sink = std::move(sink),
                                 &clock](std::stop_token stop) {
    base::rt::Interval interval(kStateSyncPeriod, clock);
    while (interval.tick(stop)) {
      auto changed = sync_once(root, pool);
      // Checked before the result is used, so a stop during the pass suppresses the warning as
      // well as the event.
      if (stop.stop_requested()) return;
      if (!changed) {
        base::log::warn("velloran_lib::commands", "state_sync: sync_once failed", {{"error", changed.error().debug()}});
      } else if (*changed) {
        sink->emit(kLocksChangedEvent, nullptr);
      }
    }
  });
}

}  // namespace velloran::core
