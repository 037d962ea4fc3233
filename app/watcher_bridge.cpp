/*
 * Builds and runs the chain that carries folder events into the index. Events go from the
 * watcher's callback to a batching thread, and its batches go through a forwarding thread to a
 * task that filters, re-indexes and notifies the front end. Each stage owns the channel ends it
 * uses, so an end passes along the chain: when a stage returns, its ends are released and its
 * neighbour's next send or receive fails. The watcher handle is what callers keep; the threads are
 * detached and are not joined.
 */
#include "app/watcher_bridge.h"

#include <pthread.h>

#include <map>
#include <optional>
#include <set>
#include <variant>

#include "app/self_writes.h"
#include "app/vault_events.h"
#include "base/log.h"
#include "shell/runtime.h"

namespace velloran::app {

namespace {

namespace fs = std::filesystem;
namespace log = base::log;

constexpr std::string_view kLogTarget = "velloran_lib::watcher_bridge";
constexpr std::size_t kThreadStack = 2 * 1024 * 1024;

void* detached_entry(void* arg) {
  // Takes over the callable, so it and the channel ends it captured are destroyed when the
  // thread's work returns.
  std::unique_ptr<std::move_only_function<void()>> body(static_cast<std::move_only_function<void()>*>(arg));
  (*body)();
  return nullptr;
}

// Runs `body` on a plain detached thread with a 2 MiB stack; the error code when it cannot start.
base::Result<void, int> spawn_detached(std::move_only_function<void()> body) {
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) return base::fail(rc);
  int rc = pthread_attr_setstacksize(&attr, kThreadStack);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A pthread gets a single raw pointer, so the callable moves to the heap. Until the thread has
  // started, `heap` stays the owner, and a failure of any step frees it.
  auto heap = std::make_unique<std::move_only_function<void()>>(std::move(body));
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, detached_entry, heap.get());
  // The attributes matter only during creation, so they are destroyed on success and failure
  // alike.
  pthread_attr_destroy(&attr);
  if (rc != 0) return base::fail(rc);
  // Only gives up the pointer without reading the object, which the new thread may already have
  // deleted.
  heap.release();  // the thread owns it now
  return {};
}

core::WatchPathError io_error(const fs::path& root, std::string text) {
  return core::WatchPathError{core::WatchPathError::Kind::Io, root.string(), std::move(text)};
}

}  // namespace

VaultWatcher::VaultWatcher(std::unique_ptr<platform::FolderWatcher> watcher, base::rt::Sender<WatchStop> stop)
    : watcher_(std::move(watcher)), stop_(std::move(stop)) {}

// The stop message goes out before the watcher is torn down, so the batching loop can leave at its
// next check without working through queued events. The result is ignored, as that thread may have
// ended already.
VaultWatcher::~VaultWatcher() {
  (void)stop_.send(WatchStop{});
  watcher_.reset();  // joins the watcher's thread and releases the event channel's sender
  stop_.reset();
}

base::Result<std::shared_ptr<VaultWatcher>, core::WatchPathError> start_vault_watcher(
    const fs::path& root, base::rt::Sender<core::WatchBatch> batches) {
  auto [event_tx, event_rx] = base::rt::unbounded_channel<platform::FolderEvent>();
  auto [stop_tx, stop_rx] = base::rt::unbounded_channel<WatchStop>();

  // Watcher errors (a lost-events overflow) are dropped: the watcher goes on.
  auto handler = [tx = std::move(event_tx)](platform::FolderReport report) mutable {
    if (auto* event = std::get_if<platform::FolderEvent>(&report)) (void)tx.send(std::move(*event));
  };
  auto watcher = platform::FolderWatcher::create(std::move(handler));
  if (!watcher) return base::fail(io_error(root, "inotify watcher: " + watcher.error()));
  if (auto watched = (*watcher)->watch_recursive(root); !watched) return base::fail(io_error(root, watched.error()));

  // The closure owns all it needs, including a copy of `root`, because the thread outlives this
  // call and the caller's reference.
  auto started = spawn_detached(
      [source = ChannelEventSource(std::move(event_rx), std::move(stop_rx)), batches = std::move(batches),
       root]() mutable {
        batch_watch_events(
            source, [&](core::WatchBatch batch) { (void)batches.send(std::move(batch)); }, root,
            base::rt::steady_clock());
      });
  // Returning here destroys the local watcher, which is already watching, and the failed start has
  // released the closure's channel ends.
  if (!started) {
    return base::fail(io_error(root, "the batching thread could not start: " + base::os_error_text(started.error())));
  }
  return std::make_shared<VaultWatcher>(std::move(*watcher), std::move(stop_tx));
}

void watch_forward_thread(base::rt::Receiver<core::WatchBatch> batches, base::rt::Sender<core::WatchBatch> apply) {
  for (;;) {
    auto batch = batches.recv();
    if (!batch) return;
    // With the apply channel full this send blocks, and later batches pile up in the unbounded
    // channel in front of this thread.
    if (!apply.send(std::move(*batch))) return;
  }
}

void drop_self_writes(core::WatchBatch& batch, SelfWriteRegistry& registry, std::chrono::steady_clock::time_point now,
                      const fs::path& root) {
  // Keyed by path, so a path named both in a list and in a rename is read and hashed once.
  std::map<std::string, std::optional<std::string>> expected;  // the marked paths this batch names
  {
    std::lock_guard lock(registry.mu);
    // A mark expires at exactly 2 s. One stamped later than `now`, as a write marked while this
    // call waited for the lock can be, is kept.
    std::erase_if(registry.writes, [&](const auto& entry) {
      return now > entry.second.at && now - entry.second.at >= kSelfWriteWindow;
    });
    auto note = [&](const std::string& path) {
      if (auto it = registry.writes.find(path); it != registry.writes.end()) expected.emplace(path, it->second.hash);
    };
    for (const auto* list : {&batch.created, &batch.changed, &batch.gone}) {
      for (const auto& path : *list) note(path);
    }
    for (const auto& r : batch.renames) {
      note(r.from);
      note(r.to);
    }
  }
  // Without a marked path no file is read.
  if (expected.empty()) return;
  // The files are read without the registry's lock held.
  std::set<std::string> echoes;
  core::VaultEntryFinder finder(root);
  for (const auto& [path, hash] : expected) {
    // Two optionals are compared: a removal is marked with an empty hash, which matches only when
    // no hash comes back for the path.
    if (note_file_hash(finder, path) == hash) echoes.insert(path);
  }
  for (auto* list : {&batch.created, &batch.changed, &batch.gone}) {
    std::erase_if(*list, [&](const std::string& path) { return echoes.contains(path); });
  }
  std::erase_if(batch.renames, [&](const core::RenamedPath& r) {
    return echoes.contains(r.from) || echoes.contains(r.to);
  });
}

ApplyStep apply_watch_batch(const shell::AppHandle& app, core::WatchBatch batch, SelfWriteRegistry& self_writes,
                            const fs::path& root, const Reindex& reindex) {
  drop_self_writes(batch, self_writes, std::chrono::steady_clock::now(), root);
  // The filter may have emptied the batch; ending here spares a re-index and an event for the
  // program's own saves.
  if (batch.empty()) return ApplyStep::Next;

  AppState* state = app.try_state<AppState>();
  if (state == nullptr) return ApplyStep::End;
  std::optional<core::Pool> pool;
  core::ImageNameMap images;
  {
    // The lock lasts for this block only, so what the re-index needs is copied into locals first.
    auto slot = state->vault().read();
    if (!*slot || (*slot)->root != root) return ApplyStep::End;
    images = *(*slot)->image_basenames->read();
    pool = (*slot)->pool;
  }

  // No lock of the application state is held here: commands and opens go on meanwhile.
  auto report = reindex(root, *pool, images, batch);
  // Gives up this task's hold on the pool before logging and sending.
  pool.reset();
  // Next, not End: a failed batch does not stop the task from taking later ones.
  if (!report) {
    log::warn(kLogTarget, "reindex_paths failed", {{"error", report.error().debug()}});
    return ApplyStep::Next;
  }
  // The other files of the batch are in the index by now; the front end must hear of them.
  if (report->first_failure) {
    log::warn(kLogTarget, "reindex_paths failed", {{"error", report->first_failure->debug()}});
  }

  {
    // The lock is taken anew and the slot tested again, as the vault may have been closed during
    // the re-index. Emptying the cache before the event is sent keeps a front end that asks for
    // the graph on hearing it from getting the old one.
    auto slot = state->vault().read();
    if (*slot) *(*slot)->graph_cache->write() = std::nullopt;
  }
  (void)emit_vault_changed(app, report->summary);
  return ApplyStep::Next;
}

void watch_apply_task(shell::AppHandle app, base::rt::Receiver<core::WatchBatch> apply,
                      std::shared_ptr<SelfWriteRegistry> self_writes, fs::path root, std::stop_token stop) {
  for (;;) {
    auto batch = apply.recv(stop);
    if (!batch) return;
    // Leaving releases the receiver, so the forwarding thread's next send fails and that thread
    // ends too.
    if (apply_watch_batch(app, std::move(*batch), *self_writes, root) == ApplyStep::End) return;
  }
}

base::Result<std::shared_ptr<VaultWatcher>, core::WatchPathError> start_watcher_chain(const WatchTarget& target) {
  auto [batch_tx, batch_rx] = base::rt::unbounded_channel<core::WatchBatch>();
  auto watcher = start_vault_watcher(target.root, std::move(batch_tx));
  if (!watcher) return watcher;

  auto [apply_tx, apply_rx] = base::rt::channel<core::WatchBatch>(kApplyChannelCapacity);
  // The watcher is already running; batches sent before this thread starts wait in the unbounded
  // channel.
  auto forwarding = spawn_detached([rx = std::move(batch_rx), tx = std::move(apply_tx)]() mutable {
    watch_forward_thread(std::move(rx), std::move(tx));
  });
  // Returning here drops the only handle to the watcher, whose destructor stops the batching
  // thread started above.
  if (!forwarding) {
    return base::fail(
        io_error(target.root, "the forwarding thread could not start: " + base::os_error_text(forwarding.error())));
  }
  // A blocking loop for the vault's whole life: it runs on the blocking pool, not on a worker.
  shell::async_runtime().spawn_blocking(
      [app = target.app, rx = std::move(apply_rx), self_writes = target.self_writes,
       root = target.root](std::stop_token stop) mutable {
        watch_apply_task(std::move(app), std::move(rx), std::move(self_writes), std::move(root), std::move(stop));
      });
  return watcher;
}

}  // namespace velloran::app
