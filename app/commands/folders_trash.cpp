// Folder and trash commands: deleting notes into the trash, listing, restoring and purging it;
// creating, renaming and deleting folders; folder locks and the list of locks.
//
// A note in the trash keeps its `notes` row (with `deleted_at` set and its old path); its file
// lies at ".trash/<id>.md". The folder watcher never looks inside ".trash".
#include <sys/stat.h>

#include <fmt/format.h>

#include <mutex>
#include <set>

#include "app/commands/commands.h"
#include "app/commands/helpers.h"
#include "app/commands/note_organize.h"
#include "app/self_writes.h"
#include "base/log.h"
#include "base/time.h"
#include "base/unicode.h"
#include "core/fts.h"
#include "core/index_lock.h"
#include "core/indexer.h"
#include "core/note_path.h"
#include "core/notes.h"
#include "core/state_sync.h"
#include "core/text_file.h"
#include "platform/files.h"

namespace velloran::app::commands {

namespace {

namespace fs = std::filesystem;
using core::VaultError;

constexpr std::string_view kTarget = "velloran_lib::commands";

IpcError from_sql(const core::db::SqlError& e) { return ipc_error_from_sql(e); }
IpcError from_vault(const VaultError& e) { return ipc_error_from_vault_error(e); }
IpcError io_error(std::string message) { return IpcError{"Io", std::move(message), true}; }

// Whether something is at the path, links followed (a metadata read that fails counts as no).
bool exists_followed(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

fs::path trash_dir(const fs::path& root) { return root / ".trash"; }
fs::path trash_file(const fs::path& root, std::string_view id) { return trash_dir(root) / (std::string(id) + ".md"); }

// The title the trash list shows for a row without one: the file name without any trailing
// ".md" (".markdown" stays).
std::string trash_title(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  while (name.ends_with(".md")) name.remove_suffix(3);
  return std::string(name);
}

// Live notes under the folder, (id, path). The LIKE pattern narrows; the byte-exact prefix test
// decides, since LIKE ignores ASCII case and on a case-sensitive file system "projects/" is
// another folder than "Projects/".
base::Result<std::vector<std::pair<std::string, std::string>>, IpcError> notes_under(const core::db::Pool& pool,
                                                                                      const std::string& folder) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(from_sql(conn.error()));
  auto rows = (*conn)->query<std::string, std::string>(
      "SELECT id, path FROM notes WHERE deleted_at IS NULL AND path LIKE ? ESCAPE '\\'",
      core::escape_like(folder) + "/%");
  if (!rows) return base::fail(from_sql(rows.error()));
  const std::string prefix = folder + "/";
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [id, path] : *rows) {
    if (path.starts_with(prefix)) out.emplace_back(std::move(id), std::move(path));
  }
  return out;
}

base::Result<std::string, IpcError> folder_arg(std::string_view raw) {
  std::string folder = core::normalize_folder_path(raw);
  if (folder.empty()) return base::fail(IpcError{"InvalidArg", "empty folder path", false});
  return folder;
}

bool is_markdown_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = base::ascii_lower(name.substr(dot + 1));
  return ext == "md" || ext == "markdown";
}

// Markdown files still below `dir` (hidden entries and links are not entered or taken, as the
// scan never takes them): as vault paths, and apart the files whose names are not text, which
// have no vault path and so can have no row.
struct LeftInFolder {
  std::vector<std::string> notes;
  std::vector<fs::path> unnamed;
};

LeftInFolder markdown_left_in(const fs::path& dir, const std::string& vault_dir) {
  LeftInFolder out;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    std::error_code type_ec;
    const auto status = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (name.starts_with(".")) {
      if (fs::is_directory(status)) it.disable_recursion_pending();
      continue;
    }
    if (!fs::is_regular_file(status) || !is_markdown_name(name)) continue;
    std::string vault_path = vault_dir;
    bool text = true;
    for (const auto& part : it->path().lexically_relative(dir)) {
      text = text && base::is_valid_utf8(part.native());
      vault_path += "/" + part.native();
    }
    if (text) {
      out.notes.push_back(base::nfc(vault_path));
    } else {
      out.unnamed.push_back(it->path());
    }
  }
  return out;
}

// A Markdown file that the index does not know, found in a folder being deleted: indexed, so
// that it has a row, and then trashed like any other note. False when it cannot be indexed (its
// text is not UTF-8, say): such a file is left where it is, since in the trash nothing could list
// or restore it.
base::Result<bool, IpcError> trash_unindexed(AppState& state, const fs::path& root, const core::db::Pool& pool,
                                             const std::string& vault_path, const core::ImageNameMap& images) {
  auto indexed = core::index_vault_path(root, vault_path, pool, images);
  if (!indexed) {
    base::log::warn(kTarget, "folder_delete: note could not be indexed; left in place",
                    {{"path", vault_path}, {"error", indexed.error().to_string()}});
    return false;
  }
  auto row = [&]() -> base::Result<std::optional<std::string>, IpcError> {
    auto found = pool.acquire();
    if (!found) return base::fail(from_sql(found.error()));
    auto id = (*found)->query_optional<std::string>("SELECT id FROM notes WHERE path = ? AND deleted_at IS NULL",
                                                    vault_path);
    if (!id) return base::fail(from_sql(id.error()));
    return std::move(*id);
  }();
  if (!row) return base::fail(std::move(row.error()));
  if (!*row) return false;
  if (auto r = soft_delete_note(state, root, pool, **row, vault_path); !r) return base::fail(std::move(r.error()));
  return true;
}

// Removes `dir` with everything in it except the files in `keep` (and the folders holding them).
// Links are removed, never followed.
void remove_all_except(const fs::path& dir, const std::set<fs::path>& keep, std::error_code& ec) {
  if (keep.empty()) {
    fs::remove_all(dir, ec);
    return;
  }
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return;
  for (const auto& entry : entries) {
    std::error_code type_ec;
    const auto status = fs::symlink_status(entry, type_ec);
    if (keep.contains(entry)) continue;
    if (!type_ec && fs::is_directory(status)) {
      remove_all_except(entry, keep, ec);
    } else {
      fs::remove(entry, ec);
    }
    if (ec) return;
  }
  if (fs::is_empty(dir, ec) && !ec) fs::remove(dir, ec);
}

// Moves the locks of `from` and of the folders below it to the same places under `to`, in the
// index and in "state.json": a lock belongs to the folder, not to its old name. New rows go in
// before the old ones go, so the notes are covered at every moment.
void move_folder_locks(const fs::path& root, const core::db::Pool& pool, const std::string& from,
                       const std::string& to, bool remove_old) {
  std::lock_guard guard(core::shared_state_mutex(root));
  auto conn = pool.acquire();
  if (!conn) return;
  auto rows = (*conn)->query<std::string, std::int64_t>("SELECT path, locked_at FROM folder_locks");
  if (!rows) {
    base::log::warn(kTarget, "folder_rename: folder locks not read", {{"error", rows.error().to_string()}});
    return;
  }
  const std::int64_t now = base::unix_ms_now();
  for (const auto& [path, locked_at] : *rows) {
    if (path != from && !path.starts_with(from + "/")) continue;
    const std::string moved = to + path.substr(from.size());
    if (!remove_old) {
      auto r = (*conn)->execute("INSERT OR IGNORE INTO folder_locks (path, locked_at) VALUES (?, ?)", moved, locked_at);
      if (!r) {
        base::log::warn(kTarget, "folder_rename: lock not moved", {{"path", path}, {"error", r.error().to_string()}});
        continue;
      }
      record_lock(root, moved, true, true, now);
    } else {
      auto r = (*conn)->execute("DELETE FROM folder_locks WHERE path = ?", path);
      if (!r) {
        base::log::warn(kTarget, "folder_rename: old lock not removed", {{"path", path}, {"error", r.error().to_string()}});
        continue;
      }
      record_lock(root, path, false, true, now);
    }
  }
}

}  // namespace

void record_lock(const fs::path& root, std::string_view key, bool locked, bool is_folder, std::int64_t ts) {
  if (auto r = core::record_change(root, key, locked, is_folder, ts); !r) {
    base::log::warn(kTarget, "state_sync: record_change failed", {{"error", r.error().to_string()}, {"path", key}});
  }
}

base::Result<void, IpcError> soft_delete_note(AppState& state, const fs::path& root, const core::db::Pool& pool,
                                              std::string_view id, std::string_view vault_path) {
  // The file by its name on disk. One that is not part of the vault (reached through a link) is
  // never moved: the note goes to the trash as one whose file vanished.
  const core::VaultEntry entry = core::find_vault_entry(root, vault_path);
  if (entry.kind == core::VaultEntry::Kind::File) {
    std::error_code ec;
    fs::create_directories(trash_dir(root), ec);
    if (ec) return base::fail(io_error(fmt::format("mkdir .trash: {}", base::os_error_text(ec))));
    fs::rename(entry.path, trash_file(root, id), ec);
    if (ec) {
      return base::fail(
          io_error(fmt::format("move to trash {}: {}", platform::path_text(entry.path), base::os_error_text(ec))));
    }
  }
  mark_self_removal(state, std::string(vault_path));
  const std::int64_t now = base::unix_ms_now();
  auto conn = pool.acquire();
  if (!conn) return base::fail(from_sql(conn.error()));
  if (auto r = (*conn)->execute("UPDATE notes SET deleted_at = ? WHERE id = ? AND deleted_at IS NULL", now, id); !r) {
    return base::fail(from_sql(r.error()));
  }
  if (auto r = (*conn)->execute("DELETE FROM links WHERE source_id = ?", id); !r) return base::fail(from_sql(r.error()));
  if (auto r = (*conn)->execute("DELETE FROM tags WHERE note_id = ?", id); !r) return base::fail(from_sql(r.error()));
  if (auto r = (*conn)->execute("UPDATE chunks SET deleted_at = ? WHERE note_id = ? AND deleted_at IS NULL", now, id);
      !r) {
    return base::fail(from_sql(r.error()));
  }
  if (auto r = core::fts_delete(**conn, id); !r) return base::fail(from_vault(r.error()));
  return {};
}

// ---- delete and trash ----

Reply note_delete(CommandCall& call) {
  const auto id = call.arg<std::string>("id");
  base::log::Span span("note_delete", {{"id", id}});
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  auto note = core::note_path_by_id(vault->pool, id);
  if (!note) return base::fail(from_vault(note.error()));
  if (!*note) return base::fail(IpcError{"NotFound", fmt::format("note {} not found", id), false});
  if (auto r = soft_delete_note(call.state(), vault->root, vault->pool, id, (*note)->path); !r) {
    return base::fail(std::move(r.error()));
  }
  return ok(Unit{});
}

Reply notes_trash(CommandCall& call) {
  base::log::Span span("notes_trash");
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  auto conn = vault->pool.acquire();
  if (!conn) return base::fail(from_sql(conn.error()));
  auto rows = (*conn)->query<std::string, std::string, std::optional<std::string>, std::optional<std::string>,
                             std::optional<std::int64_t>, std::optional<std::int64_t>, std::optional<std::int64_t>,
                             std::optional<std::string>, bool>(
      "SELECT id, path, title, excerpt, created_at, updated_at, word_count, cover_url,\n"
      "EXISTS (SELECT 1 FROM note_history h WHERE h.note_id = notes.id)\n"
      "FROM notes WHERE deleted_at IS NOT NULL ORDER BY deleted_at DESC");
  if (!rows) return base::fail(from_sql(rows.error()));
  std::vector<TrashEntry> out;
  out.reserve(rows->size());
  for (auto& [id, path, title, excerpt, created, updated, words, cover, versions] : *rows) {
    TrashEntry s;
    s.title = title && !title->empty() ? *title : trash_title(path);
    s.restore = exists_followed(trash_file(vault->root, id)) ? TrashRestore::FromTrash
                : versions                                   ? TrashRestore::FromHistory
                                                             : TrashRestore::Unrestorable;
    s.id = std::move(id);
    s.path = std::move(path);
    s.excerpt = excerpt.value_or("");
    s.updated_at = static_cast<double>(updated.value_or(0));
    s.created_at = static_cast<double>(created.value_or(0));
    s.word_count = static_cast<std::int32_t>(words.value_or(0));
    s.cover_url = std::move(cover);
    out.push_back(std::move(s));
  }
  return ok(out);
}

Reply note_restore(CommandCall& call) {
  const auto id = call.arg<std::string>("id");
  base::log::Span span("note_restore", {{"id", id}});
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  const fs::path& root = vault->root;
  std::optional<std::string> stored;
  {
    auto conn = vault->pool.acquire();
    if (!conn) return base::fail(from_sql(conn.error()));
    auto row = (*conn)->query_optional<std::string>("SELECT path FROM notes WHERE id = ? AND deleted_at IS NOT NULL", id);
    if (!row) return base::fail(from_sql(row.error()));
    stored = std::move(*row);
  }
  if (!stored) return base::fail(IpcError{"NotFound", fmt::format("trashed note {} not found", id), false});
  const fs::path from = trash_file(root, id);
  // A note whose file vanished outside the program comes back as its last saved version.
  std::optional<std::string> version;
  if (!exists_followed(from)) {
    auto conn = vault->pool.acquire();
    if (!conn) return base::fail(from_sql(conn.error()));
    auto text = (*conn)->query_optional<std::string>(
        "SELECT content FROM note_history WHERE note_id = ? ORDER BY saved_at DESC, id DESC LIMIT 1", id);
    if (!text) return base::fail(from_sql(text.error()));
    if (!*text) return base::fail(IpcError{"NotFound", "trashed file is missing", false});
    version = std::move(**text);
  }

  std::string target = *stored;
  auto place = vault_entry(root, target);
  if (!place) return base::fail(std::move(place.error()));
  if (place->kind != core::VaultEntry::Kind::Missing) {
    auto free = unique_note_path(root, target);
    if (!free) return base::fail(std::move(free.error()));
    target = std::move(*free);
    place = vault_entry(root, target);
    if (!place) return base::fail(std::move(place.error()));
  }
  const fs::path to = place->path;
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (ec) {
    return base::fail(
        io_error(fmt::format("mkdir {}: {}", platform::path_text(to.parent_path()), base::os_error_text(ec))));
  }
  // Never over a file that appeared at the target after the check.
  if (version) {
    auto written = core::write_new_file(to, *version);
    if (!written || !*written) {
      const std::string why = written ? base::os_error_text(EEXIST) : written.error().detail;
      return base::fail(io_error(fmt::format("restore {}: {}", platform::path_text(to), why)));
    }
  } else if (auto moved = platform::rename_no_replace(from, to); !moved) {
    return base::fail(
        io_error(fmt::format("restore {}: {}", platform::path_text(to), base::os_error_text(moved.error()))));
  }
  mark_self_write(call.state(), target);
  {
    auto conn = vault->pool.acquire();
    if (!conn) return base::fail(from_sql(conn.error()));
    // The empty content hash makes the re-index below take the text as changed, so the links
    // and tags that the delete removed come back with the chunks.
    auto r = (*conn)->execute("UPDATE notes SET deleted_at = NULL, path = ?, content_hash = '' WHERE id = ?", target, id);
    if (!r) return base::fail(from_sql(r.error()));
  }
  auto images = image_basename_snapshot(call.state());
  if (auto r = core::index_vault_path(root, target, vault->pool, images); !r) return base::fail(from_vault(r.error()));
  // Links that name the note and still carry the id of another note in the trash follow it.
  auto conn = vault->pool.acquire();
  if (!conn) return base::fail(from_sql(conn.error()));
  if (auto r = core::resolve_links_after_arrivals(**conn); !r) return base::fail(from_vault(r.error()));
  return ok(Unit{});
}

Reply note_purge(CommandCall& call) {
  const auto id = call.arg<std::string>("id");
  base::log::Span span("note_purge", {{"id", id}});
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  auto conn = vault->pool.acquire();
  if (!conn) return base::fail(from_sql(conn.error()));
  auto count = (*conn)->query_one<std::int64_t>("SELECT COUNT(*) FROM notes WHERE id = ? AND deleted_at IS NOT NULL", id);
  if (!count) return base::fail(from_sql(count.error()));
  if (*count == 0) return base::fail(IpcError{"NotFound", fmt::format("note {} is not in trash", id), false});
  std::error_code ignored;
  fs::remove(trash_file(vault->root, id), ignored);
  if (auto r = core::purge_trashed_note(**conn, id); !r) return base::fail(from_vault(r.error()));
  return ok(Unit{});
}

Reply note_purge_all(CommandCall& call) {
  base::log::Span span("note_purge_all");
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  if (exists_followed(trash_dir(vault->root))) {
    std::error_code ignored;
    fs::remove_all(trash_dir(vault->root), ignored);
  }
  auto conn = vault->pool.acquire();
  if (!conn) return base::fail(from_sql(conn.error()));
  constexpr std::string_view kTrashed = "(SELECT id FROM notes WHERE deleted_at IS NOT NULL)";
  const std::string statements[] = {
      fmt::format("DELETE FROM links WHERE source_id IN {}", kTrashed),
      fmt::format("UPDATE links SET target_id = NULL WHERE target_id IN {}", kTrashed),
      fmt::format("DELETE FROM tags WHERE note_id IN {}", kTrashed),
      fmt::format("DELETE FROM chunks WHERE note_id IN {}", kTrashed),
      fmt::format("DELETE FROM note_history WHERE note_id IN {}", kTrashed),
      fmt::format("DELETE FROM notes_fts WHERE rowid IN (SELECT rowid FROM notes_fts_map WHERE note_id IN {})", kTrashed),
      fmt::format("DELETE FROM notes_fts_map WHERE note_id IN {}", kTrashed),
  };
  for (const auto& sql : statements) {
    if (auto r = (*conn)->execute(sql); !r) return base::fail(from_vault(r.error()));
  }
  if (auto r = (*conn)->execute("DELETE FROM notes WHERE deleted_at IS NOT NULL"); !r) {
    return base::fail(from_sql(r.error()));
  }
  return ok(Unit{});
}

// ---- folders ----

Reply folder_create(CommandCall& call) {
  const auto raw = call.arg<std::string>("relative_path");
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  auto folder = folder_arg(raw);
  if (!folder) return base::fail(std::move(folder.error()));
  if (auto r = check_path_length(*folder); !r) return base::fail(std::move(r.error()));
  auto entry = vault_entry(vault->root, *folder);
  if (!entry) return base::fail(std::move(entry.error()));
  const fs::path& dir = entry->path;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::fail(io_error(fmt::format("mkdir {}: {}", platform::path_text(dir), base::os_error_text(ec))));
  return ok(Unit{});
}

namespace {

// The folder rename's file step and index step, together under "index.lock", so that no
// indexer pass (the watcher's, a scan, an MCP server's) ever sees the folder moved on disk
// without its notes moved in the index, or the other way round. Every old and new note path is
// marked as the program's own write before the move; the notes' rows move in one transaction.
// When that fails, the folder is moved back.
base::Result<void, IpcError> move_folder(AppState& state, const fs::path& root, const core::db::Pool& pool,
                                         const fs::path& from_dir, const fs::path& to_dir, const std::string& from,
                                         const std::string& to) {
  auto held = core::acquire_index_lock(root);
  if (!held) return base::fail(from_vault(held.error()));
  auto conn = pool.acquire();
  if (!conn) return base::fail(from_sql(conn.error()));
  const std::string old_prefix = from + "/";
  const std::string new_prefix = to + "/";
  auto rows = (*conn)->query<std::string, std::string, std::string>(
      "SELECT id, path, content_hash FROM notes WHERE deleted_at IS NULL AND path LIKE ? ESCAPE '\\'",
      core::escape_like(from) + "/%");
  if (!rows) return base::fail(from_sql(rows.error()));
  std::erase_if(*rows, [&](const auto& row) { return !std::get<1>(row).starts_with(old_prefix); });
  for (const auto& [id, path, hash] : *rows) {
    mark_self_removal(state, path);
    mark_self_write(state, new_prefix + path.substr(old_prefix.size()), hash);
  }

  std::error_code ec;
  fs::rename(from_dir, to_dir, ec);
  if (ec) return base::fail(io_error(fmt::format("rename: {}", base::os_error_text(ec))));

  const std::int64_t now = base::unix_ms_now();
  const auto old_chars = static_cast<std::int64_t>(base::char_count(old_prefix));
  auto update = [&]() -> base::Result<void, VaultError> {
    auto moved = (*conn)->transaction(core::db::TxBehavior::Immediate);
    if (!moved) return base::fail(VaultError(moved.error()));
    // Rows that the index still holds under the new name have no file there (the folder did not
    // exist, or was empty): they are notes whose files vanished.
    auto ghosts = (*conn)->query<std::string>(
        "SELECT id FROM notes WHERE deleted_at IS NULL AND substr(path, 1, ?) = ?",
        static_cast<std::int64_t>(base::char_count(new_prefix)), new_prefix);
    if (!ghosts) return base::fail(VaultError(ghosts.error()));
    for (const auto& ghost : *ghosts) {
      if (auto r = core::soft_delete_note(**conn, ghost, now); !r) return r;
    }
    auto r = (*conn)->execute(
        "UPDATE notes SET path = ?1 || substr(path, ?2 + 1) WHERE deleted_at IS NULL AND substr(path, 1, ?2) = ?3",
        new_prefix, old_chars, old_prefix);
    if (!r) return base::fail(VaultError(r.error()));
    // A cover inside the folder moved with it.
    r = (*conn)->execute(
        "UPDATE notes SET cover_url = ?1 || substr(cover_url, ?2 + 1) WHERE substr(cover_url, 1, ?2) = ?3",
        new_prefix, old_chars, old_prefix);
    if (!r) return base::fail(VaultError(r.error()));
    if (auto c = moved->commit(); !c) return base::fail(VaultError(c.error()));
    return {};
  };
  if (auto r = update(); !r) {
    std::error_code back;
    fs::rename(to_dir, from_dir, back);
    if (back) {
      base::log::warn(kTarget, "folder_rename: folder not moved back", {{"error", base::os_error_text(back)}});
    }
    return base::fail(from_vault(r.error()));
  }
  if (auto r = core::resolve_links_to_moved(**conn, new_prefix); !r) return base::fail(from_vault(r.error()));
  return {};
}

}  // namespace

Reply folder_rename(CommandCall& call) {
  const auto old_raw = call.arg<std::string>("old_path");
  const auto new_raw = call.arg<std::string>("new_path");
  base::log::Span span("folder_rename", {{"old_path", old_raw}, {"new_path", new_raw}});
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  const fs::path& root = vault->root;
  auto from = folder_arg(old_raw);
  if (!from) return base::fail(std::move(from.error()));
  auto to = folder_arg(new_raw);
  if (!to) return base::fail(std::move(to.error()));
  if (auto r = check_path_length(*to); !r) return base::fail(std::move(r.error()));
  auto source = vault_entry(root, *from);
  if (!source) return base::fail(std::move(source.error()));
  if (source->kind == core::VaultEntry::Kind::Missing) {
    return base::fail(io_error(fmt::format("rename: {}", base::os_error_text(ENOENT))));
  }
  if (source->kind != core::VaultEntry::Kind::Folder) {
    return base::fail(IpcError{"InvalidArg", fmt::format("not a folder: '{}'", *from), false});
  }
  auto target = vault_entry(root, *to);
  if (!target) return base::fail(std::move(target.error()));

  const fs::path& new_dir = target->path;
  std::error_code ec;
  fs::create_directories(new_dir.parent_path(), ec);
  if (ec) {
    return base::fail(
        io_error(fmt::format("mkdir {}: {}", platform::path_text(new_dir.parent_path()), base::os_error_text(ec))));
  }
  move_folder_locks(root, vault->pool, *from, *to, false);
  if (auto r = move_folder(call.state(), root, vault->pool, source->path, new_dir, *from, *to); !r) {
    return base::fail(std::move(r.error()));
  }
  move_folder_locks(root, vault->pool, *from, *to, true);
  return ok(Unit{});
}

Reply folder_delete(CommandCall& call) {
  const auto raw = call.arg<std::string>("relative_path");
  base::log::Span span("folder_delete", {{"relative_path", raw}});
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  const fs::path& root = vault->root;
  auto folder = folder_arg(raw);
  if (!folder) return base::fail(std::move(folder.error()));
  auto entry = vault_entry(root, *folder);
  if (!entry) return base::fail(std::move(entry.error()));
  auto rows = notes_under(vault->pool, *folder);
  if (!rows) return base::fail(std::move(rows.error()));
  for (const auto& [id, path] : *rows) {
    if (auto r = soft_delete_note(call.state(), root, vault->pool, id, path); !r) return base::fail(std::move(r.error()));
  }
  const fs::path& dir = entry->path;
  if (entry->kind == core::VaultEntry::Kind::Missing) return ok(Unit{});
  if (entry->kind != core::VaultEntry::Kind::Folder) {
    return base::fail(io_error(fmt::format("rmdir {}: {}", platform::path_text(dir), base::os_error_text(ENOTDIR))));
  }
  // Notes written a moment ago, or never indexed, go to the trash too: only what is no note is
  // removed for good with the folder. A Markdown file that no row can hold stays.
  const LeftInFolder left = markdown_left_in(dir, *folder);
  std::set<fs::path> keep(left.unnamed.begin(), left.unnamed.end());
  if (!left.notes.empty()) {
    const auto images = image_basename_snapshot(call.state());
    for (const auto& path : left.notes) {
      auto trashed = trash_unindexed(call.state(), root, vault->pool, path, images);
      if (!trashed) return base::fail(std::move(trashed.error()));
      if (!*trashed) {
        if (auto file = core::locate_note_file(root, path)) keep.insert(*file);
      }
    }
  }
  std::error_code ec;
  remove_all_except(dir, keep, ec);
  if (ec) return base::fail(io_error(fmt::format("rmdir {}: {}", platform::path_text(dir), base::os_error_text(ec))));
  if (!keep.empty()) {
    std::string kept;
    for (const auto& file : keep) kept += (kept.empty() ? "" : ", ") + platform::path_text(file);
    return base::fail(io_error(fmt::format(
        "rmdir {}: kept {} Markdown file(s) that cannot be indexed, so the trash could not restore them: {}",
        platform::path_text(dir), keep.size(), kept)));
  }
  return ok(Unit{});
}

// ---- folder locks ----

Reply folder_set_locked(CommandCall& call) {
  const auto raw = call.arg<std::string>("path");
  const auto value = call.arg<bool>("value");
  base::log::Span span("folder_set_locked", {{"path", raw}, {"value", value}});
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  std::string_view trimmed = base::trim(raw);
  while (trimmed.starts_with('/')) trimmed.remove_prefix(1);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  // One key for the index and for "state.json": a key recorded in another form would be a
  // second entry that the next sync applies back over this change.
  const std::string key = base::nfc(trimmed);
  if (key.empty()) return ok(Unit{});
  std::lock_guard guard(core::shared_state_mutex(vault->root));
  {
    auto conn = vault->pool.acquire();
    if (!conn) return base::fail(from_vault(conn.error()));
    auto r = value ? (*conn)->execute("INSERT OR IGNORE INTO folder_locks (path, locked_at) VALUES (?, ?)", key,
                                      base::unix_ms_now())
                   : (*conn)->execute("DELETE FROM folder_locks WHERE path = ?", key);
    if (!r) return base::fail(from_vault(r.error()));
  }
  record_lock(vault->root, key, value, true, base::unix_ms_now());
  return ok(Unit{});
}

Reply vault_locks(CommandCall& call) {
  base::log::Span span("vault_locks");
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  auto conn = vault->pool.acquire();
  if (!conn) return base::fail(from_vault(conn.error()));
  auto ids = (*conn)->query<std::string>("SELECT id FROM notes WHERE locked = 1 AND deleted_at IS NULL");
  if (!ids) return base::fail(from_vault(ids.error()));
  auto folders = (*conn)->query<std::string>("SELECT path FROM folder_locks ORDER BY path");
  if (!folders) return base::fail(from_vault(folders.error()));
  const std::set<std::string> unique(ids->begin(), ids->end());
  return ok(VaultLocks{std::vector<std::string>(unique.begin(), unique.end()), std::move(*folders)});
}

}  // namespace velloran::app::commands
