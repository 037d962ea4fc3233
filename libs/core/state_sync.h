// The shared lock state: "state.json" in the vault's hidden folder ".velloran", which carries
// note and folder lock flags to other machines with the vault, and the merge rules that keep
// it in agreement with the index (newest change wins; at equal times a lock wins).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/error.h"

namespace velloran::core {

struct LockEntry {
  bool locked = false;
  std::int64_t ts = 0;  // Unix ms of the change; 0 for note locks taken over from the index

  bool operator==(const LockEntry&) const = default;
};

// Maps are ordered byte-wise by their UTF-8 key text.
struct SharedState {
  std::uint32_t v = 1;
  std::map<std::string, LockEntry> notes;    // note vault path
  std::map<std::string, LockEntry> folders;  // folder vault path (NFC, no outer "/")

  bool operator==(const SharedState&) const = default;
};

inline constexpr const char* kStateDirName = ".velloran";
inline constexpr const char* kStateFileName = "state.json";

// Reads "state.json", merges and then removes conflict copies ("state*.json") once the merged
// state is stored. Never fails: anything unreadable counts as the empty state.
SharedState load_shared_state(const std::filesystem::path& vault_root);

// The same state without writing anything: for readers in any process (the indexer), which
// must leave the file and its copies to the lock-state sync.
SharedState peek_shared_state(const std::filesystem::path& vault_root);

// Stores the state through "state.json.tmp", fsync and rename.
base::Result<void, VaultError> save_shared_state(const std::filesystem::path& vault_root, const SharedState& state);

// Merges `other` into `target` per path: the greater (ts, locked) entry wins.
void merge_shared_state(SharedState& target, const SharedState& other);

// Loads, sets the path's entry (replacing whatever was there) and saves.
base::Result<void, VaultError> record_change(const std::filesystem::path& vault_root, std::string_view path,
                                             bool locked, bool is_folder, std::int64_t ts);

// The file format on its own, for tests and tools.
std::string render_shared_state(const SharedState& state);
std::optional<SharedState> parse_shared_state(std::string_view text);

// Moves the "state.json" entries of renamed notes with them: each old key goes, and the new key
// records the note's lock flag (`locked`, as the index holds it after the move) with `ts`
// whenever the note is locked or either key had an entry. A stale entry at either path would
// otherwise lock a newcomer at the old path, or let the next sync pass (where a dated entry
// beats the index) unlock the moved note. Writes nothing when no entry changes.
struct NoteLockMove {
  std::string from;
  std::string to;
  bool locked = false;
};
base::Result<void, VaultError> move_note_lock_entries(const std::filesystem::path& vault_root,
                                                      const std::vector<NoteLockMove>& moves, std::int64_t ts);

inline constexpr const char* kStateLockFileName = "state.lock";

// Serialises, per vault, every load-modify-save of its state file and every change of the index's
// lock flags that must agree with it, across the threads of this process and across processes
// (the desktop program and every MCP server of the vault): an exclusive lock on "state.lock" in
// the vault's data folder, taken at a thread's outermost hold. Lock commands and renames hold it
// across their index change and their record in the file, and a sync pass holds it for the whole
// pass, so a pass never undoes a change made meanwhile. Recursive within a thread: the operations
// above take it too. Without a data folder (nothing else can share the vault then) only the
// threads of this process are excluded.
//
// Lock order: "index.lock" before this lock; never a database transaction open while taking it.
class SharedStateLock {
 public:
  explicit SharedStateLock(const std::filesystem::path& vault_root);
  ~SharedStateLock();
  SharedStateLock(const SharedStateLock&) = delete;
  SharedStateLock& operator=(const SharedStateLock&) = delete;

  struct Slot;

 private:
  Slot* slot_;
};

}  // namespace velloran::core

#include <chrono>
#include <memory>

#include "base/rt/clock.h"
#include "base/rt/pool.h"
#include "base/rt/task.h"
#include "core/db/pool.h"
#include "core/events.h"

namespace velloran::core {

// One pass of the lock-state sync: adds locks that only the index knows to "state.json" and
// applies the file's entries back to the index. True when the index changed. Holds the vault's
// shared-state lock for the whole pass.
base::Result<bool, VaultError> sync_once(const std::filesystem::path& vault_root, const db::Pool& pool);

// The same pass without writing the file: the index takes what "state.json" and its conflict
// copies record, as merged with the index's own locks. For a process that must see locks
// arriving in the file but leaves the file to the desktop program's sync.
base::Result<bool, VaultError> apply_shared_state(const std::filesystem::path& vault_root, const db::Pool& pool);

}  // namespace velloran::core

namespace velloran::core {

inline constexpr std::chrono::seconds kStateSyncPeriod{30};
inline constexpr std::string_view kLocksChangedEvent = "vault://locks-changed";

// The sync loop of an open vault: a pass at once, then every 30 seconds (missed ticks are not
// made up), sending "vault://locks-changed" with a null payload after a pass that changed the
// index. Runs on the blocking pool until the returned task is aborted (dropping the open vault
// does that); an abort during a pass ends the loop once that pass is done, without an event.
base::rt::Task<void> state_sync_task(base::rt::Runtime& runtime, std::filesystem::path vault_root, db::Pool pool,
                                     std::shared_ptr<EventSink> sink,
                                     const base::rt::Clock& clock = base::rt::steady_clock());

}  // namespace velloran::core
