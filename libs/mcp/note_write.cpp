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
constexpr std::int64_t kEmbedBatch = 16;

}  // namespace

ToolResult<void> reindex_after_write(const McpServer& server, const core::WatchBatch& batch) {
  auto pool = server_pool(server);
  if (!pool) return base::fail(pool.error());
  // A new, empty image map on every call: the re-index collects the vault's images itself.
  const core::ImageNameMap images;
  auto done = core::reindex_paths(server.vault_root, **pool, images, batch);
  if (!done) return base::fail(prefixed_error("reindex", done.error()));
  if (!server.semantic) return {};

  // Embed what waits, under "index.lock" for the whole phase; the model's own lock is taken
  // only around each embedding call, never the other way round.
  auto guard = core::acquire_index_lock(server.vault_root);
  if (!guard) return base::fail(prefixed_error("index lock", guard.error()));
  const core::EmbedStep step = [&server](const std::vector<std::string>& prompts)
      -> base::Result<std::vector<std::vector<float>>, core::EmbedStepError> {
    std::lock_guard lock(server.semantic->lock);
    auto vectors = embed::embed_texts(server.semantic->embedder, prompts);
    if (!vectors) {
      return base::fail(core::EmbedStepError{"embed: " + vectors.error().to_string(), vectors.error().is_engine()});
    }
    return std::move(*vectors);
  };
  for (int pass = 0; pass < kEmbedPasses; ++pass) {
    auto pending = core::fetch_pending_batch(**pool, kEmbedBatch);
    if (!pending) return base::fail(db_error(pending.error()));
    if (pending->empty()) break;
    const auto outcome = core::embed_pending_batch(**pool, std::move(*pending), step);
    if (outcome.ok == 0 && outcome.failed == 0) break;
  }
  return {};
}

fs::path note_file_on_disk(const fs::path& vault_root, std::string_view canonical) {
  if (auto found = find_note_file(vault_root, canonical)) return *found;
  return vault_root / fs::path(std::string(canonical));
}

bool anything_at(const fs::path& vault_root, std::string_view canonical) {
  return find_note_file(vault_root, canonical).has_value();
}

ToolResult<void> write_note_with_history(const McpServer& server, std::string_view given, std::string_view new_text,
                                         const std::optional<std::string>& previous) {
  if (auto r = require_md_path(given); !r) return base::fail(r.error());
  if (auto r = validate_rel_path(server.vault_root, given); !r) return base::fail(r.error());
  auto pool = server_pool(server);
  if (!pool) return base::fail(pool.error());
  const std::string canonical = canonical_note_path(given);
  const fs::path file = note_file_on_disk(server.vault_root, canonical);
  if (auto w = platform::atomic_replace(file, new_text); !w) {
    return base::fail(ToolError::internal(fmt::format("write {}: {}", given, base::os_error_text(w.error()))));
  }
  core::WatchBatch batch;
  batch.changed.push_back(canonical);
  auto reindexed = reindex_after_write(server, batch);
  if (previous) {
    if (auto id = note_id_by_path(**pool, given)) {
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      if (auto r = core::record_snapshot(**pool, *id, *previous, now); !r) {
        base::log::warn("velloran_mcp::server",
                        fmt::format("mcp history snapshot failed for {}: {}", given, r.error().to_string()));
      }
    }
  }
  return reindexed;
}

ToolError os_failure(std::string_view what, const std::error_code& ec) {
  return ToolError::internal(fmt::format("{}: {}", what, base::os_error_text(ec)));
}

base::Result<void, std::error_code> create_exclusive(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return base::fail(std::error_code(errno, std::system_category()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code ec(errno, std::system_category());
      ::close(fd);
      ::unlink(path.c_str());
      return base::fail(ec);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const std::error_code ec(errno, std::system_category());
    ::unlink(path.c_str());
    return base::fail(ec);
  }
  return {};
}

fs::path trash_file(const fs::path& vault_root, std::string_view note_id) {
  return vault_root / ".trash" / fmt::format("{}.md", note_id);
}

bool is_reachable_folder_path(const fs::path& vault_root, std::string_view canonical) {
  const std::size_t slash = canonical.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? canonical : canonical.substr(slash + 1);
  if (!last.empty() && last.front() == '.') return false;
  return is_reachable_note_path(vault_root, canonical);
}

std::string canonical_folder_path(std::string_view arg) { return canonical_note_path(arg); }

}  // namespace velloran::mcp
