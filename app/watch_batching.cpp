/*
 * Turns raw folder events into batches of vault paths. An event passes a kind filter and a path
 * filter into two pending collections of the batcher, one for notes and one for folders, without a
 * look at the disk. The loop at the end feeds the batcher and asks it for a batch only after a
 * wait that brought no event. When a burst is closed, the pending paths are looked up on disk, and
 * the answer together with the recorded kind picks the list a path lands in. The batcher has no
 * lock, so its calls must come from one thread at a time.
 */
#include "app/watch_batching.h"

#include <algorithm>

#include "base/unicode.h"
#include "core/note_path.h"

namespace velloran::app {

namespace fs = std::filesystem;

std::optional<ChangeKind> change_kind_of(const platform::FolderEvent& event) {
  using Kind = platform::FolderEvent::Kind;
  using Sub = platform::FolderEvent::Sub;
  switch (event.kind) {
    case Kind::Create:
      if (event.sub == Sub::Any || event.sub == Sub::File) return ChangeKind::Created;
      return std::nullopt;
    case Kind::Modify:
      // Looser than Create and Remove: renames pass as well, so a note renamed from a.md to b.md
      // is recorded as Modified under each name the event carries. The lookup at flush time then
      // puts a.md in gone and b.md in changed.
      if (event.sub != Sub::Other) return ChangeKind::Modified;
      return std::nullopt;
    case Kind::Remove:
      if (event.sub == Sub::Any || event.sub == Sub::File) return ChangeKind::Removed;
      return std::nullopt;
    case Kind::Access:
    case Kind::Other:
      return std::nullopt;
  }
  return std::nullopt;
}

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The text after the last "." of a file name; a name without a dot, one whose only dot is its
// first character, and ".." have none.
std::optional<std::string_view> extension_of(std::string_view name) {
  // The last dot of ".." is at index 1, so without this test the name would get an empty
  // extension.
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

namespace {

// The components of `path` below `root` joined with "/" in NFC, or none when it is not below the
// root, is the root, or has a hidden component or one that is not valid UTF-8.
std::optional<std::string> vault_relative(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  std::string joined;
  for (; p != path.end(); ++p) {
    const std::string part = p->string();
    if (part.empty() || part == "." || part == "..") continue;
    if (!base::is_valid_utf8(part) || part.starts_with('.')) return std::nullopt;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  if (joined.empty()) return std::nullopt;
  // One normal form means one key: a composed and a decomposed spelling of the same name share a
  // single pending entry.
  return base::nfc(joined);
}

}  // namespace

std::optional<std::string> watched_vault_path(const fs::path& root, const fs::path& path) {
  const std::string name = path.filename().string();
  const auto ext = extension_of(name);
  if (!ext || !base::is_valid_utf8(*ext) || !(ascii_iequals(*ext, "md") || ascii_iequals(*ext, "markdown"))) {
    return std::nullopt;
  }
  return vault_relative(root, path);
}

std::optional<std::string> watched_vault_folder(const fs::path& root, const fs::path& path) {
  return vault_relative(root, path);
}

WatchBatcher::WatchBatcher(fs::path root, time_point started) : root_(std::move(root)), last_event_(started) {}

void WatchBatcher::on_event(const platform::FolderEvent& event, time_point now) {
  using Kind = platform::FolderEvent::Kind;
  using Sub = platform::FolderEvent::Sub;
  // Must be read before the inserts below, as it decides whether this event starts a new burst.
  const bool was_empty = pending_.empty() && folders_.empty();
  if (const auto kind = change_kind_of(event)) {
    for (const auto& path : event.paths) {
      auto vault_path = watched_vault_path(root_, path);
      if (!vault_path) continue;
      // Replaces the kind seen earlier. A Created followed by a Modified leaves Modified, so a new
      // file written in two steps is reported as changed.
      pending_.insert_or_assign(std::move(*vault_path), Pending{path, *kind});
    }
  }
  // A rename of something that is no note may be a folder's; a removed folder is one.
  if ((event.kind == Kind::Modify && event.sub == Sub::Name) || (event.kind == Kind::Remove && event.sub == Sub::Folder)) {
    for (const auto& path : event.paths) {
      if (watched_vault_path(root_, path)) continue;
      if (auto folder = watched_vault_folder(root_, path)) folders_.insert(std::move(*folder));
    }
  }
  // Every event is activity, also one whose paths were all filtered out.
  last_event_ = now;
  // Later events of the burst leave this time alone. With a first entry at 0 s and an event every
  // 100 ms, the quiet test keeps failing, but the batch is due at 3 s.
  if (was_empty && !(pending_.empty() && folders_.empty())) first_pending_ = now;
}

std::optional<core::WatchBatch> WatchBatcher::on_quiet_wait(time_point now) {
  if (pending_.empty() && folders_.empty()) return std::nullopt;
  // A `now` at or before the recorded time counts as zero elapsed, not as a negative span.
  const auto since = [&](time_point t) { return now > t ? now - t : time_point::duration::zero(); };
  const bool quiet = since(last_event_) >= kWatchQuiet;
  const bool aged = first_pending_ && since(*first_pending_) >= kWatchMaxAge;
  if (!quiet && !aged) return std::nullopt;

  // The state is taken out and reset before the lookups, so the next burst starts from empty even
  // if this batch turns out to hold nothing.
  auto entries = std::exchange(pending_, {});
  auto folders = std::exchange(folders_, {});
  first_pending_.reset();
  core::WatchBatch batch;
  core::VaultEntryFinder finder(root_);
  for (auto& [vault_path, entry] : entries) {
    const bool present = finder.find(vault_path).kind == core::VaultEntry::Kind::File;
    // A creation whose file has vanished is dropped. For the other kinds the disk outweighs the
    // event: a path last seen as Removed goes to changed if a file is there again.
    if (entry.kind == ChangeKind::Created) {
      if (present) batch.created.push_back(vault_path);
    } else {
      (present ? batch.changed : batch.gone).push_back(vault_path);
    }
  }
  for (const auto& vault_path : folders) {
    // After a rename both names may be recorded; the new one is still a folder and is skipped
    // here, the old one is reported.
    if (finder.find(vault_path).kind != core::VaultEntry::Kind::Folder) batch.gone_folders.push_back(vault_path);
  }
  // The set has no defined order; sorting gives the list a stable one.
  std::sort(batch.gone_folders.begin(), batch.gone_folders.end());
  if (batch.empty()) return std::nullopt;
  return batch;
}

void batch_watch_events(WatchEventSource& source, const std::function<void(core::WatchBatch)>& send,
                        const fs::path& root, const base::rt::Clock& clock) {
  WatchBatcher batcher(root, clock.now());
  for (;;) {
    // Asked before each receive, so a stop is noticed during a steady stream of events too, not
    // just after an idle wait.
    if (source.stop_requested()) return;
    auto event = source.next(kWatchWait);
    if (event) {
      batcher.on_event(*event, clock.now());
      continue;
    }
    if (event.error() == base::rt::RecvError::Disconnected) return;
    if (auto batch = batcher.on_quiet_wait(clock.now())) send(std::move(*batch));
  }
}

}  // namespace velloran::app
