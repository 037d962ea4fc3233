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

// One lock per vault serialises every load-modify-save of its state file within the process.
// Lock commands hold it across their index change and `record_change`, and a sync pass holds
// it for the whole pass, so a pass never undoes a lock recorded meanwhile. Recursive: the
// operations above take it too.
std::recursive_mutex& shared_state_mutex(const std::filesystem::path& vault_root);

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
