/*
 * Keeps at most one pending move, as JSON text under a single key of app_meta, and settles it
 * later by looking at the disk. Settling reads the record, decides from the presence of source and
 * target whether the files moved, and turns a finished move into renames for the indexer. The
 * record is deleted last, so a settling that fails midway leaves it in place and can be repeated.
 */
#include "core/move_journal.h"

#include <nlohmann/json.hpp>

#include "base/time.h"
#include "core/indexer.h"
#include "core/note_path.h"

namespace velloran::core {

namespace {

constexpr const char* kPendingMoveKey = "pending_move";

// The parser is told not to throw; broken JSON gives a discarded value, which fails the object
// test. A missing field or one of the wrong type gives nullopt as well.
std::optional<PendingMove> parse_move(const std::string& text) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto from = j.find("from");
  const auto to = j.find("to");
  const auto folder = j.find("folder");
  if (from == j.end() || to == j.end() || folder == j.end() || !from->is_string() || !to->is_string() ||
      !folder->is_boolean()) {
    return std::nullopt;
  }
  return PendingMove{from->get<std::string>(), to->get<std::string>(), folder->get<bool>()};
}

// Any kind but Missing counts, so a link at the path is present too.
bool present(const std::filesystem::path& root, const std::string& path) {
  return find_vault_entry(root, path).kind != VaultEntry::Kind::Missing;
}

}  // namespace

base::Result<void, VaultError> begin_move(const Pool& pool, const PendingMove& move) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(VaultError(conn.error()));
  const nlohmann::json j = {{"from", move.from}, {"to", move.to}, {"folder", move.folder}};
  // With one fixed key, a second begin_move replaces the earlier record. The replace handler
  // writes invalid UTF-8 as the replacement character, where the default would throw.
  auto r = (*conn)->execute(
      "INSERT INTO app_meta (key, value, updated_at) VALUES (?, ?, ?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      kPendingMoveKey, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), base::unix_ms_now());
  if (!r) return base::fail(VaultError(r.error()));
  return {};
}

base::Result<void, VaultError> end_move(const Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(VaultError(conn.error()));
  if (auto r = (*conn)->execute("DELETE FROM app_meta WHERE key = ?", kPendingMoveKey); !r) {
    return base::fail(VaultError(r.error()));
  }
  return {};
}

base::Result<std::optional<SettledMove>, VaultError> settle_interrupted_move(const std::filesystem::path& vault_root,
                                                                             const Pool& pool,
                                                                             const IndexLockGuard& held) {
  WatchBatch batch;
  std::optional<SettledMove> settled;
  {
    // The connection goes out of scope with this block, before end_move acquires its own from the
    // pool.
    auto conn = pool.acquire();
    if (!conn) return base::fail(VaultError(conn.error()));
    auto value = (*conn)->query_optional<std::string>("SELECT value FROM app_meta WHERE key = ?", kPendingMoveKey);
    if (!value) return base::fail(VaultError(value.error()));
    if (!*value) return std::optional<SettledMove>();
    const auto move = parse_move(**value);
    // A record that cannot be parsed is returned as an empty, unfinished move and still deleted
    // below, so it does not come up again at each start.
    settled = SettledMove{move.value_or(PendingMove{}), false};
    // If both paths exist, or neither does, the disk does not prove the move, and the record is
    // dropped without touching the rows.
    if (move && !move->from.empty() && !move->to.empty() && !present(vault_root, move->from) &&
        present(vault_root, move->to)) {
      settled->finished = true;
      if (!move->folder) {
        batch.renames.push_back({move->from, move->to});
      } else {
        const std::string prefix = move->from + "/";
        auto rows = (*conn)->query<std::string>(
            "SELECT path FROM notes WHERE deleted_at IS NULL AND path LIKE ? ESCAPE '\\' ORDER BY path",
            escape_like(move->from) + "/%");
        if (!rows) return base::fail(VaultError(rows.error()));
        for (const auto& path : *rows) {
          // LIKE can match without regard to the case of ASCII letters, so the exact prefix is
          // tested again. Moving Projects to Archive/Old turns Projects/sub/b.md into
          // Archive/Old/sub/b.md.
          if (path.starts_with(prefix)) batch.renames.push_back({path, move->to + "/" + path.substr(prefix.size())});
        }
      }
    }
  }
  if (!batch.empty()) {
    if (auto r = reindex_paths(vault_root, pool, ImageNameMap{}, batch, held); !r) return base::fail(r.error());
  }
  if (auto r = end_move(pool); !r) return base::fail(r.error());
  return settled;
}

}  // namespace velloran::core
