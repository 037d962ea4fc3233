/*
 * Carries a change in the vault's files through to the index and then to the embeddings. A new
 * note text goes from write_note_with_history through reindex_after_write; a move enters at
 * move_and_reindex, and both meet in reindex_held_then_embed, which ends in embed_after_write. One
 * index-lock guard is handed along that path by value and given up before the embedding takes the
 * lock anew, so a caller must not count on its guard after passing it in. Steps that can refuse
 * come before the file is touched.
 */
#include "mcp/note_write.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "base/log.h"
#include "base/unicode.h"
#include "core/embed_index.h"
#include "core/history.h"
#include "core/index_lock.h"
#include "embed/embedder.h"
#include "platform/files.h"
#include "mcp/server.h"

namespace velloran::mcp {

namespace fs = std::filesystem;

namespace {

// At most this many passes of this many pending chunks per write.
constexpr int kEmbedPasses = 16;
// 16 passes of 16 make 256 chunks: with 300 waiting, at least 44 stay pending for a later write.
constexpr std::int64_t kEmbedBatch = 16;

}  // namespace

namespace {

// Embeds what waits, under "index.lock" for the whole phase; the model's own lock is taken only
// around each embedding call, never the other way round.
ToolResult<void> embed_after_write(const McpServer& server, const core::Pool& pool) {
  // Without a model this succeeds at once and never takes the index lock.
  if (!server.semantic) return {};
  auto guard = core::acquire_index_lock(server.vault_root);
  if (!guard) return base::fail(prefixed_error("index lock", guard.error()));
  const core::EmbedStep step = [&server](const std::vector<std::string>& prompts)
      -> base::Result<std::vector<std::vector<float>>, core::EmbedStepError> {
    // Held for the model call alone; the database work of the loop below runs without it.
    std::lock_guard lock(server.semantic->lock);
    auto vectors = embed::embed_texts(server.semantic->embedder, prompts);
    if (!vectors) {
      return base::fail(core::EmbedStepError{"embed: " + vectors.error().to_string(), vectors.error().is_engine()});
    }
    return std::move(*vectors);
  };
  for (int pass = 0; pass < kEmbedPasses; ++pass) {
    auto pending = core::fetch_pending_batch(pool, kEmbedBatch);
    if (!pending) return base::fail(db_error(pending.error()));
    if (pending->empty()) break;
    // Chunks that fail to embed do not fail the tool call: by now the file and the index are
    // already changed. Errors come back just for the lock and for fetching the batch.
    const auto outcome = core::embed_pending_batch(pool, std::move(*pending), step);
    // A pass that neither embedded nor failed a chunk made no progress, so the remaining passes
    // are given up and the chunks stay pending.
    if (outcome.ok == 0 && outcome.failed == 0) break;
  }
  return {};
}

}  // namespace

ToolResult<void> reindex_after_write(const McpServer& server, const core::WatchBatch& batch) {
  auto held = core::acquire_index_lock(server.vault_root);
  if (!held) return base::fail(prefixed_error("reindex", held.error()));
  return reindex_after_write(server, batch, std::move(*held));
}

namespace {

// The re-index under `held`; `before_release` runs while the lock is still held.
ToolResult<void> reindex_held_then_embed(const McpServer& server, const core::WatchBatch& batch,
                                         core::IndexLockGuard held, const std::function<void()>& before_release) {
  auto pool = server_pool(server);
  if (!pool) return base::fail(pool.error());
  // A new, empty image map on every call: the re-index collects the vault's images itself.
  const core::ImageNameMap images;
  // The result is checked only after the callback has run and the lock is gone, so a failed
  // re-index also clears a move's record and frees the lock.
  auto done = core::reindex_paths(server.vault_root, **pool, images, batch, held);
  if (before_release) before_release();
  { core::IndexLockGuard release = std::move(held); }
  if (!done) return base::fail(prefixed_error("reindex", done.error()));
  return embed_after_write(server, **pool);
}

// The pending move's record goes; a failure leaves a record that the next start finds settled.
void end_pending_move(const core::Pool& pool) {
  if (auto r = core::end_move(pool); !r) {
    base::log::warn("velloran_mcp::server", "pending move not cleared", {{"error", r.error().to_string()}});
  }
}

}  // namespace

ToolResult<void> reindex_after_write(const McpServer& server, const core::WatchBatch& batch, core::IndexLockGuard held) {
  // The empty callback tests false in reindex_held_then_embed and is skipped.
  return reindex_held_then_embed(server, batch, std::move(held), {});
}

ToolResult<void> move_and_reindex(const McpServer& server, const core::PendingMove& pending,
                                  const std::function<ToolResult<void>()>& move, const core::WatchBatch& batch,
                                  core::IndexLockGuard held) {
  auto pool = server_pool(server);
  if (!pool) return base::fail(pool.error());
  // If the record cannot be written the move is not attempted, so no file changes without a record
  // of it.
  if (auto r = core::begin_move(**pool, pending); !r) return base::fail(db_error(r.error()));
  if (auto moved = move(); !moved) {
    // `held` is still owned by this function here, so the record is cleared under the lock.
    end_pending_move(**pool);
    return moved;
  }
  // The lambda refers to the local `pool`, which is fine because it is called before this function
  // returns.
  return reindex_held_then_embed(server, batch, std::move(held), [&] { end_pending_move(**pool); });
}

ToolResult<core::IndexLockGuard> hold_index_lock(const McpServer& server) {
  auto guard = core::acquire_index_lock(server.vault_root);
  if (!guard) return base::fail(prefixed_error("index lock", guard.error()));
  // Moving the guard out of the result hands the hold to the caller instead of ending it with the
  // local variable.
  return std::move(*guard);
}

ToolResult<void> write_note_with_history(const McpServer& server, const NotePath& note, std::string_view new_text,
                                         const std::optional<std::string>& previous, core::IndexLockGuard held,
                                         bool quiet_history) {
  if (auto r = require_md_path(note.given); !r) return base::fail(r.error());
  if (auto r = validate_rel_path(server.vault_root, note.given); !r) return base::fail(r.error());
  if (note.through_link()) return base::fail(link_refusal(note.given));
  auto pool = server_pool(server);
  if (!pool) return base::fail(pool.error());
  const auto write_error = [&](const std::error_code& ec) {
    return ToolError::internal(fmt::format("write {}: {}", note.given, base::os_error_text(ec)));
  };
  // Asked before the snapshot, so that a refused replacement adds no version to the history.
  if (auto ok = platform::may_replace(note.entry.path); !ok) return base::fail(write_error(ok.error()));

  // The replaced text is in the history before the file changes: a process killed right after
  // the rename must not take the only other copy with it.
  if (previous) {
    // Versions are stored under the note's id, so a note without one is written with no snapshot.
    if (auto id = find_note_id(**pool, note.canonical); id && *id) {
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      if (auto r = core::record_snapshot(**pool, **id, *previous, now); !r && !quiet_history) {
        base::log::warn("velloran_mcp::server",
                        fmt::format("mcp history snapshot failed for {}: {}", note.given, r.error().to_string()));
      }
    }
  }
  // If this fails, the snapshot taken above stays in the history.
  if (auto w = platform::atomic_replace(note.entry.path, new_text); !w) return base::fail(write_error(w.error()));
  // The hook fires between the replacement and the re-index, which lets a test kill the process at
  // that point.
  if (server.after_note_replaced) server.after_note_replaced();

  core::WatchBatch batch;
  // The index knows notes by their canonical path; `given` is kept for messages.
  batch.changed.push_back(note.canonical);
  return reindex_after_write(server, batch, std::move(held));
}

ToolError os_failure(std::string_view what, const std::error_code& ec) {
  return ToolError::internal(fmt::format("{}: {}", what, base::os_error_text(ec)));
}

base::Result<void, std::error_code> create_exclusive(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes the existence check and the creation one step, so two writers cannot both create
  // the file. It also refuses a symbolic link at the path, even a dangling one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return base::fail(std::error_code(errno, std::system_category()));
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from `done`. Empty input skips it
  // and leaves an empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close and unlink may overwrite errno.
      const std::error_code ec(errno, std::system_category());
      ::close(fd);
      ::unlink(path.c_str());
      return base::fail(ec);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so an error here also removes the file.
  if (::close(fd) != 0) {
    const std::error_code ec(errno, std::system_category());
    ::unlink(path.c_str());
    return base::fail(ec);
  }
  return {};
}

fs::path trash_file(const fs::path& vault_root, std::string_view note_id) {
  // Named by id, so two notes called n.md in different folders do not collide in the trash: id
  // 01NOTE gives .trash/01NOTE.md.
  return vault_root / ".trash" / fmt::format("{}.md", note_id);
}

ToolResult<FolderPath> check_folder_path(const McpServer& server, std::string_view given) {
  FolderPath folder{canonical_note_path(given), {}};
  if (auto refused = hidden_or_escaping(given, folder.canonical, true)) return base::fail(std::move(*refused));
  folder.entry = core::find_vault_entry(server.vault_root, folder.canonical);
  // Any kind other than a link passes, so the caller has to look at `entry` to learn what is on
  // disk.
  if (folder.entry.kind == core::VaultEntry::Kind::Link) return base::fail(link_refusal(given));
  return folder;
}

}  // namespace velloran::mcp
