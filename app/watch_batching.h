// The batching of the folder watcher's events: which events concern notes of the vault, how the
// events of one burst collapse into one WatchBatch per burst, and when the burst is over.
//
// The state machine keeps, per vault path, the last change seen (the last event wins). It sends
// once the folder has been quiet for 500 ms, or once the oldest pending entry is 3 s old, and it
// looks at the clock only after a 50 ms wait without events, so a steady stream of events closer
// than that postpones the flush indefinitely. Events that do not concern a note (hidden files and
// folders, other extensions, folders) are dropped but still count as activity. Whether a path
// still exists is looked up once, when the batch is closed.
//
// Time comes from an injected clock and events from an injected source, so the timing can be
// shown without real waits.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/result.h"
#include "base/rt/channel.h"
#include "base/rt/clock.h"
#include "core/indexer.h"
#include "platform/folder_watch.h"

namespace velloran::app {

inline constexpr base::rt::Clock::duration kWatchWait = std::chrono::milliseconds(50);
inline constexpr base::rt::Clock::duration kWatchQuiet = std::chrono::milliseconds(500);
inline constexpr base::rt::Clock::duration kWatchMaxAge = std::chrono::seconds(3);

enum class ChangeKind { Created, Modified, Removed };

// The kind an event records, or none for events that are dropped whole (access, folders, "other").
std::optional<ChangeKind> change_kind_of(const platform::FolderEvent& event);

// The vault path ("/"-separated, NFC) of a path the watcher reported, or none when it is outside
// `root`, hidden (a component that begins with "."), has a component that is not valid UTF-8
// (which no vault path can hold, as the scan leaves such files out), or is not a Markdown note
// (.md or .markdown in any ASCII case).
std::optional<std::string> watched_vault_path(const std::filesystem::path& root, const std::filesystem::path& path);
// The same rules for a folder of the vault (any name): none for the root itself.
std::optional<std::string> watched_vault_folder(const std::filesystem::path& root, const std::filesystem::path& path);



class WatchBatcher {
 public:
  using time_point = base::rt::Clock::time_point;

  WatchBatcher(std::filesystem::path root, time_point started);

  // Records an event seen at `now`.
  void on_event(const platform::FolderEvent& event, time_point now);

  // Called after a wait without events: when the burst is over, takes the pending entries and
  // answers the batch to send (none when nothing is pending, it is not time yet, or every entry
  // was a creation whose file is gone again).
  // Whether a path is still there is asked of its vault path, as every reader finds it
  // (core::find_vault_entry): under any normalisation form of its name, never through a link. The
  // file an event named may be gone while another with the same vault path holds the note.
  std::optional<core::WatchBatch> on_quiet_wait(time_point now);

  std::size_t pending() const { return pending_.size(); }

 private:
  struct Pending {
    std::filesystem::path path;
    ChangeKind kind;
  };
  std::filesystem::path root_;
  std::unordered_map<std::string, Pending> pending_;
  // Folders renamed or removed: one that is gone at flush time took its notes with it (a folder
  // moved out of the vault sends no event for the files inside).
  std::unordered_set<std::string> folders_;
  time_point last_event_;
  std::optional<time_point> first_pending_;
};

// Where the batching loop takes its events from.
class WatchEventSource {
 public:
  virtual ~WatchEventSource() = default;
  // Whether a stop message is waiting (a closed stop channel is no stop).
  virtual bool stop_requested() = 0;
  // The next event within `wait`: Empty when none came, Disconnected when the watcher is gone.
  virtual base::Result<platform::FolderEvent, base::rt::RecvError> next(base::rt::Clock::duration wait) = 0;
};

// The event and stop channels the watcher chain uses.
struct WatchStop {};
class ChannelEventSource final : public WatchEventSource {
 public:
  ChannelEventSource(base::rt::Receiver<platform::FolderEvent> events, base::rt::Receiver<WatchStop> stop)
      : events_(std::move(events)), stop_(std::move(stop)) {}
  bool stop_requested() override { return stop_.try_recv().has_value(); }
  base::Result<platform::FolderEvent, base::rt::RecvError> next(base::rt::Clock::duration wait) override {
    return events_.recv_timeout(wait);
  }

 private:
  base::rt::Receiver<platform::FolderEvent> events_;
  base::rt::Receiver<WatchStop> stop_;
};

// The batching thread's body: runs until a stop message arrives or the source closes; entries
// still pending then are discarded. Each batch goes to `send`.
void batch_watch_events(WatchEventSource& source, const std::function<void(core::WatchBatch)>& send,
                        const std::filesystem::path& root, const base::rt::Clock& clock);

}  // namespace velloran::app
