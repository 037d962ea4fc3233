/*
 * Keeps the lock state of a vault's notes and folders in "state.json" and merges in the conflict
 * copies found beside it. A change runs under SharedStateLock as one step: load the state with its
 * copies, alter a map, render it and rename a temporary file into place. The lock may be taken
 * again by the thread that holds it, so the public functions can call each other.
 * peek_shared_state reads the same merged state but takes no lock and writes nothing.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "base/unicode.h"
#include "core/state_sync.h"
#include "base/log.h"
#include "core/text_file.h"
#include "core/vault.h"
#include "platform/file_lock.h"

namespace velloran::core {

namespace fs = std::filesystem;

namespace {

// Reads one "notes" or "folders" map: path to {"locked", "ts"}, each member exactly once.
bool read_entries(const base::Json& value, std::map<std::string, LockEntry>& out) {
  auto map = base::json_object(value);
  if (!map) return false;
  for (const auto& [path, entry] : (*map)->items()) {
    auto record = base::json_object(entry, "struct LockEntry");
    if (!record) return false;
    auto locked = base::json_field(**record, "locked");
    auto ts = base::json_field(**record, "ts");
    if (!locked || !ts) return false;
    auto locked_value = base::json_bool(**locked);
    auto ts_value = base::json_i64(**ts);
    if (!locked_value || !ts_value) return false;
    // Entries read before a later failure stay in `out`, so the caller must drop the whole state
    // when this function returns false.
    out.insert_or_assign(path, LockEntry{*locked_value, *ts_value});
  }
  return true;
}

// Writes the map as a member nested one level deep, which is why the closing brace is indented by
// two spaces. std::map iterates in key order, so equal maps give equal bytes.
void render_map(std::string& out, const std::map<std::string, LockEntry>& map) {
  if (map.empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  bool first = true;
  for (const auto& [path, entry] : map) {
    if (!first) out += ",\n";
    first = false;
    out += "    ";
    // The JSON library quotes and escapes the path. Bytes that are not valid UTF-8 become U+FFFD
    // where its default would be to throw.
    out += nlohmann::json(path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += ": {\n      \"locked\": ";
    out += entry.locked ? "true" : "false";
    out += ",\n      \"ts\": ";
    out += std::to_string(entry.ts);
    out += "\n    }";
  }
  out += "\n  }";
}

std::optional<SharedState> read_state_file(const fs::path& file) {
  auto text = read_text_file(file, kStateFileLimits);
  if (!text) {
    // Unreadable counts as missing; a device, a FIFO or a huge file in its place is worth a word.
    if (is_refused_read(text.error())) {
      base::log::warn("velloran_core::state_sync", "state file not read",
                      {{"path", file.string()}, {"error", text.error().to_string()}});
    }
    return std::nullopt;
  }
  return parse_shared_state(*text);
}

bool is_conflict_copy(const std::string& name) {
  // Matches names such as "state (1).json". "state.json" matches too, so the caller has to leave
  // out the main file itself, while "state.json.tmp" fails on its ending.
  return base::is_valid_utf8(name) && name.size() >= 10 && name.starts_with("state") && name.ends_with(".json");
}

}  // namespace

std::optional<SharedState> parse_shared_state(std::string_view text) {
  // A path repeated inside "notes" or "folders" is allowed (the later entry wins); a repeated
  // member anywhere else makes the file unreadable.
  static const base::JsonReadOptions options{{"/notes", "/folders"}};
  auto doc = base::parse_json_strict(text, options);
  if (!doc) return std::nullopt;
  auto top = base::json_object(*doc, "struct SharedState");
  if (!top) return std::nullopt;
  auto v = base::json_field(**top, "v");
  auto notes = base::json_field(**top, "notes");
  auto folders = base::json_field(**top, "folders");
  if (!v || !notes || !folders) return std::nullopt;
  auto version = base::json_u32(**v);
  if (!version) return std::nullopt;
  SharedState state;
  state.v = *version;
  if (!read_entries(**notes, state.notes) || !read_entries(**folders, state.folders)) return std::nullopt;
  return state;
}

std::string render_shared_state(const SharedState& state) {
  std::string out = "{\n  \"v\": ";
  out += std::to_string(state.v);
  out += ",\n  \"notes\": ";
  render_map(out, state.notes);
  out += ",\n  \"folders\": ";
  render_map(out, state.folders);
  out += "\n}";
  return out;
}

// For each path the newer timestamp wins, and at equal timestamps locked wins: unlocked at 5 and
// locked at 5 give locked at 5, but locked at 7 and unlocked at 9 give unlocked at 9. The entries
// therefore come out the same in whatever order copies are merged, and merging one twice changes
// nothing. The target keeps its own `v`.
void merge_shared_state(SharedState& target, const SharedState& other) {
  auto merge_map = [](std::map<std::string, LockEntry>& into, const std::map<std::string, LockEntry>& from) {
    for (const auto& [path, e] : from) {
      auto [it, inserted] = into.try_emplace(path, e);
      if (inserted) continue;
      LockEntry& t = it->second;
      if (e.ts > t.ts) {
        t = e;
      } else if (e.ts == t.ts && e.locked && !t.locked) {
        t.locked = true;
      }
    }
  };
  merge_map(target.notes, other.notes);
  merge_map(target.folders, other.folders);
}

// One slot serves all locks on a vault within the process. The mutex orders the threads, and the
// file lock orders processes. `depth` and `file` may be touched only while the mutex is held.
struct SharedStateLock::Slot {
  std::recursive_mutex mutex;
  int depth = 0;  // holds by the thread that owns `mutex`
  std::optional<platform::FileLock> file;
};

namespace {

// The slots live as long as the process, and are never destroyed: a background task (the lock
// state pass) can still be taking one while the process exits and runs its static destructors.
SharedStateLock::Slot& state_lock_slot(const fs::path& vault_root) {
  static auto* registry_mu = new std::mutex;
  static auto* registry = new std::unordered_map<std::string, std::unique_ptr<SharedStateLock::Slot>>;
  // Covers only the lookup. The slot's own mutex is taken later, by the constructor, so waiting
  // for one vault does not hold up another.
  std::lock_guard lock(*registry_mu);
  // Normalised as text, so that "/a/./b" and "/a/b" share a slot. Symbolic links are not resolved.
  auto& slot = (*registry)[vault_root.lexically_normal().native()];
  if (!slot) slot = std::make_unique<SharedStateLock::Slot>();
  return *slot;
}

}  // namespace

SharedStateLock::SharedStateLock(const fs::path& vault_root) : slot_(&state_lock_slot(vault_root)) {
  slot_->mutex.lock();
  // Only the outermost hold takes the file lock. record_change, for example, holds the lock while
  // load_shared_state and save_shared_state each take it again. The early returns below leave the
  // mutex held and `file` empty, and the destructor handles that state as well.
  if (slot_->depth++ > 0) return;
  auto data_dir = vault_data_dir(vault_root);
  if (!data_dir) return;
  auto file = platform::FileLock::open(*data_dir / kStateLockFileName);
  if (!file) return;
  if (auto held = file->lock(); !held) {
    base::log::warn("velloran_core::state_sync", "state lock not taken", {{"error", base::os_error_text(held.error())}});
    return;
  }
  slot_->file = std::move(*file);
}

SharedStateLock::~SharedStateLock() {
  // The last hold releases the file lock while the mutex is still owned, because another thread
  // may use `depth` and `file` as soon as the mutex is free.
  if (--slot_->depth == 0) slot_->file.reset();
  slot_->mutex.unlock();
}

namespace {

// "state.json" with its conflict copies merged in; `copies` gets the copies that were read.
SharedState read_with_copies(const fs::path& vault_root, std::vector<fs::path>* copies) {
  const fs::path dir = vault_root / kStateDirName;
  struct stat st;
  // Without the state folder there is nothing to read, and the folder is not created here.
  if (::stat(dir.c_str(), &st) != 0) return SharedState{};

  const fs::path main_file = dir / kStateFileName;
  SharedState state = read_state_file(main_file).value_or(SharedState{});

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return state;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p == main_file || !is_conflict_copy(p.filename().native())) continue;
    auto copy = read_state_file(p);
    // An unreadable copy is not added to `copies`, so load_shared_state does not delete it.
    if (!copy) continue;
    merge_shared_state(state, *copy);
    if (copies) copies->push_back(p);
  }
  return state;
}

}  // namespace

SharedState load_shared_state(const fs::path& vault_root) {
  SharedStateLock lock(vault_root);
  std::vector<fs::path> merged;
  SharedState state = read_with_copies(vault_root, &merged);
  std::error_code ec;
  // The copies are removed only once their content is saved in the main file. If the save fails
  // they stay and are merged again by the next load, as is a copy that could not be removed.
  if (!merged.empty() && save_shared_state(vault_root, state)) {
    for (const auto& p : merged) fs::remove(p, ec);
  }
  return state;
}

SharedState peek_shared_state(const fs::path& vault_root) { return read_with_copies(vault_root, nullptr); }

base::Result<void, VaultError> save_shared_state(const fs::path& vault_root, const SharedState& state) {
  // Also needed for the temporary file: its name is fixed, so two writers must take turns.
  SharedStateLock lock(vault_root);
  const fs::path dir = vault_root / kStateDirName;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::fail(VaultError::io(ec));

  const std::string text = render_shared_state(state);
  // In the same folder as the target, because rename cannot move a file across file systems.
  const fs::path tmp = dir / "state.json.tmp";
  // Flushed before the rename, so readers see the old file or the whole new one.
  if (auto written = write_whole_file(tmp, text, /*sync=*/true); !written) return written;
  if (::rename(tmp.c_str(), (dir / kStateFileName).c_str()) != 0) return base::fail(VaultError::io_errno(errno));
  return {};
}

base::Result<void, VaultError> record_change(const fs::path& vault_root, std::string_view path, bool locked,
                                             bool is_folder, std::int64_t ts) {
  // Held from the load to the save. Otherwise a change saved by another holder in between would be
  // overwritten with older state.
  SharedStateLock lock(vault_root);
  SharedState state = load_shared_state(vault_root);
  auto& map = is_folder ? state.folders : state.notes;
  map.insert_or_assign(std::string(path), LockEntry{locked, ts});
  return save_shared_state(vault_root, state);
}

base::Result<void, VaultError> move_note_lock_entries(const fs::path& vault_root, const std::vector<NoteLockMove>& moves,
                                                      std::int64_t ts) {
  if (moves.empty()) return {};
  SharedStateLock lock(vault_root);
  SharedState state = load_shared_state(vault_root);
  bool changed = false;
  // All old keys go first, so that notes that swapped paths each keep their own entry.
  std::vector<bool> had_entry(moves.size());
  // For the swap a to b and b to a, erasing and writing in one loop would store b and then erase
  // it again on the second move.
  for (std::size_t i = 0; i < moves.size(); ++i) {
    had_entry[i] = state.notes.erase(moves[i].from) > 0;
    changed = changed || had_entry[i];
  }
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const NoteLockMove& m = moves[i];
    // An unlocked note gets an entry only if it had one or its new path already has one, which
    // must not go on describing another note. An unlocked note with neither stays out of the file.
    if (m.locked || had_entry[i] || state.notes.contains(m.to)) {
      state.notes.insert_or_assign(m.to, LockEntry{m.locked, ts});
      changed = true;
    }
  }
  // No entry was removed or written, so the file is not rewritten.
  if (!changed) return {};
  return save_shared_state(vault_root, state);
}

}  // namespace velloran::core
