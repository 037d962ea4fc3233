/*
 * Answers lock questions from the notes and folder_locks tables. Listing locked ids gathers the
 * notes with a lock of their own, then runs one LIKE query per locked folder into the same set.
 * Checking a single path goes the other way: it cuts the path into its ancestor folders and looks
 * those up in folder_locks. The overloads that take a pool borrow a connection for the call, then
 * share the work with those that take one.
 */
#include "core/lock.h"

#include <fmt/format.h>
#include <vector>

#include "core/note_path.h"

namespace velloran::core {

base::Result<std::unordered_set<std::string>, VaultError> locked_note_ids(const db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(conn.error());
  return locked_note_ids(**conn);
}

base::Result<std::unordered_set<std::string>, VaultError> locked_note_ids(db::Connection& c) {
  std::unordered_set<std::string> ids;
  // Serves both kinds of query. The set absorbs repeats, so a note locked itself and also below
  // nested locked folders counts once.
  auto add_ids = [&](const db::Row& row) -> db::SqlResult<void> {
    auto id = row.get<std::string>(0);
    if (!id) return base::fail(id.error());
    ids.insert(std::move(*id));
    return {};
  };
  if (auto r = c.for_each_row("SELECT id FROM notes WHERE locked = 1 AND deleted_at IS NULL", add_ids); !r) {
    return base::fail(r.error());
  }
  auto folders = c.query<std::string>("SELECT path FROM folder_locks");
  if (!folders) return base::fail(folders.error());
  for (const auto& folder : *folders) {
    // Escaping keeps a % or _ in a folder name literal. The slash before the wildcard keeps
    // "Projects" from matching "ProjectsOld/c.md" or "Projects.md".
    const std::string pattern = escape_like(folder) + "/%";
    if (auto r = c.for_each_row("SELECT id FROM notes WHERE path LIKE ? ESCAPE '\\' AND deleted_at IS NULL", add_ids,
                                pattern);
        !r) {
      return base::fail(r.error());
    }
  }
  return ids;
}

namespace {

// Every proper ancestor: a/b/c.md gives a and a/b; empty segments add nothing of their own.
std::vector<std::string> ancestor_folders(std::string_view path) {
  std::vector<std::string> prefixes;
  std::string running;
  std::size_t start = 0;
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', start)) {
    if (!running.empty()) running += '/';
    running += path.substr(start, slash - start);
    // For "/a/b.md" the first slash leaves running empty and nothing is pushed, then "a" follows.
    // For "a//b.md" the result is "a" and "a/".
    if (!running.empty()) prefixes.push_back(running);
    start = slash + 1;
  }
  return prefixes;
}

base::Result<bool, VaultError> any_folder_locked(db::Connection& conn, const std::vector<std::string>& prefixes) {
  bool found = false;
  auto r = db::for_each_in_batch<std::string>(prefixes, [&](std::span<const std::string> batch) -> db::SqlResult<void> {
    // A hit settles the answer. Without this return, a later batch with no match would set found
    // back to false.
    if (found) return {};
    auto row = conn.query_optional<int>(
        fmt::format("SELECT 1 FROM folder_locks WHERE path IN ({}) LIMIT 1", db::placeholders(batch.size())), batch);
    if (!row) return base::fail(row.error());
    found = row->has_value();
    return {};
  });
  if (!r) return base::fail(r.error());
  return found;
}

}  // namespace

base::Result<bool, VaultError> is_under_locked_folder(const db::Pool& pool, std::string_view path) {
  const auto prefixes = ancestor_folders(path);
  if (prefixes.empty()) return false;
  auto conn = pool.acquire();
  if (!conn) return base::fail(conn.error());
  return any_folder_locked(**conn, prefixes);
}

base::Result<bool, VaultError> is_under_locked_folder(db::Connection& conn, std::string_view path) {
  const auto prefixes = ancestor_folders(path);
  if (prefixes.empty()) return false;
  return any_folder_locked(conn, prefixes);
}

}  // namespace velloran::core
