#include "mcp/lock_state.h"

#include <sys/stat.h>

#include "core/state_sync.h"
#include "mcp/server.h"

namespace velloran::mcp {

namespace {

std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

LockStateStamp stamp_of(const std::filesystem::path& vault_root) {
  LockStateStamp stamp;
  const auto dir = vault_root / core::kStateDirName;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return stamp;
  stamp.folder = true;
  stamp.folder_mtime_ns = mtime_ns(st);
  if (::stat((dir / core::kStateFileName).c_str(), &st) != 0) return stamp;
  stamp.file = true;
  stamp.file_inode = st.st_ino;
  stamp.file_mtime_ns = mtime_ns(st);
  stamp.file_size = st.st_size;
  return stamp;
}

}  // namespace

ToolResult<void> refresh_lock_state(const McpServer& server) {
  if (!server.pool) return {};
  // Taken before the file is read: a change made while it is applied shows at the next call. And
  // taken before the lock, so that concurrent calls do not queue for two system calls each; a call
  // whose stamp is older than one applied meanwhile only applies the file once more.
  const LockStateStamp now = stamp_of(server.vault_root);
  std::lock_guard lock(server.lock_state.mu);
  if (server.lock_state.applied == now) return {};
  if (auto applied = core::apply_shared_state(server.vault_root, *server.pool); !applied) {
    return base::fail(prefixed_error("lock state", applied.error()));
  }
  server.lock_state.applied = now;
  return {};
}

}  // namespace velloran::mcp
