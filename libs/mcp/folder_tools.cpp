// create_folder, delete_folder and rename_folder. A folder is taken in one canonical form, so
// the index rows found under it are exactly the notes the file operations reach; a hidden
// folder (the trash, the data folder) is never a source or a target.
#include <fmt/format.h>

#include "core/note_path.h"
#include "mcp/note_write.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"
#include "platform/files.h"

namespace velloran::mcp {

namespace fs = std::filesystem;

namespace {

// The folder argument checked; "empty folder path" when nothing is left of it.
ToolResult<FolderPath> folder_arg(const McpServer& server, std::string_view arg) {
  auto folder = check_folder_path(server, arg);
  if (!folder) return base::fail(folder.error());
  if (folder->canonical.empty()) return base::fail(ToolError::invalid_params("empty folder path"));
  return folder;
}

// Live notes at or below the folder, (id, path); the LIKE pattern narrows, the byte-exact
// prefix test decides, since LIKE ignores ASCII case.
ToolResult<std::vector<std::pair<std::string, std::string>>> notes_under(const McpServer& server,
                                                                         const std::string& folder) {
  auto pool = server_pool(server);
  if (!pool) return base::fail(pool.error());
  auto conn = (*pool)->acquire();
  if (!conn) return base::fail(db_error(conn.error()));
  auto rows = (*conn)->query<std::string, std::string>(
      "SELECT id, path FROM notes WHERE deleted_at IS NULL AND path LIKE ? ESCAPE '\\'",
      core::escape_like(folder) + "/%");
  if (!rows) return base::fail(db_error(rows.error()));
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [id, path] : *rows) {
    if (is_at_or_below(path, folder)) out.emplace_back(std::move(id), std::move(path));
  }
  return out;
}

}  // namespace

ToolOutcome create_folder(const ServerRef& server, const FolderArg& args) {
  if (auto r = ensure_note_accessible(*server, args.path); !r) return base::fail(r.error());
  auto dir = validate_rel_path(server->vault_root, args.path);
  if (!dir) return base::fail(dir.error());
  auto folder = check_folder_path(*server, args.path);
  if (!folder) return base::fail(folder.error());
  std::error_code ec;
  fs::create_directories(folder->entry.path, ec);
  if (ec) return base::fail(os_failure(fmt::format("mkdir {}", args.path), ec));
  Json out = Json::object();
  out["ok"] = true;
  out["path"] = args.path;
  return json_result(out);
}

ToolOutcome delete_folder(const ServerRef& server, const FolderArg& args) {
  // Held from the checks through the moves to the re-index.
  auto held = hold_index_lock(*server);
  if (!held) return base::fail(held.error());
  if (auto r = ensure_note_accessible(*server, args.path, *held); !r) return base::fail(r.error());
  auto checked = folder_arg(*server, args.path);
  if (!checked) return base::fail(checked.error());
  const std::string* folder = &checked->canonical;
  if (auto r = ensure_folder_accessible(*server, *folder); !r) return base::fail(r.error());
  if (auto r = validate_rel_path(server->vault_root, *folder); !r) return base::fail(r.error());
  const fs::path& dir = checked->entry.path;
  if (checked->entry.kind != core::VaultEntry::Kind::Folder) {
    return base::fail(ToolError::invalid_params(fmt::format("not a folder: {}", *folder)));
  }
  auto rows = notes_under(*server, *folder);
  if (!rows) return base::fail(rows.error());

  if (!rows->empty()) {
    std::error_code ec;
    fs::create_directories(server->vault_root / ".trash", ec);
    if (ec) return base::fail(os_failure("mkdir .trash", ec));
    for (const auto& [id, path] : *rows) {
      if (auto r = validate_rel_path(server->vault_root, path); !r) return base::fail(r.error());
      // By its on-disk name: a note the index knows is never removed with the folder.
      const auto file = core::locate_note_file(server->vault_root, path);
      if (!file) continue;
      fs::rename(*file, trash_file(server->vault_root, id), ec);
      if (ec) return base::fail(os_failure(fmt::format("move to trash {}", path), ec));
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return base::fail(os_failure(fmt::format("rmdir {}", *folder), ec));

  core::WatchBatch batch;
  for (const auto& row : *rows) batch.gone.push_back(row.second);
  if (auto r = reindex_after_write(*server, batch, std::move(*held)); !r) return base::fail(r.error());
  Json out = Json::object();
  out["ok"] = true;
  out["path"] = *folder;
  out["deleted_notes"] = rows->size();
  return json_result(out);
}

ToolOutcome rename_folder(const ServerRef& server, const RenameArgs& args) {
  // Held from the checks through the move to the re-index.
  auto held = hold_index_lock(*server);
  if (!held) return base::fail(held.error());
  if (auto r = ensure_note_accessible(*server, args.path, *held); !r) return base::fail(r.error());
  if (auto r = ensure_note_accessible(*server, args.new_path, *held); !r) return base::fail(r.error());
  auto old_checked = folder_arg(*server, args.path);
  if (!old_checked) return base::fail(old_checked.error());
  auto new_checked = folder_arg(*server, args.new_path);
  if (!new_checked) return base::fail(new_checked.error());
  const std::string* old_folder = &old_checked->canonical;
  const std::string* new_folder = &new_checked->canonical;
  if (auto r = ensure_folder_accessible(*server, *old_folder); !r) return base::fail(r.error());
  // Nothing moves into a locked folder or onto the path of locked notes either.
  if (auto r = ensure_folder_accessible(*server, *new_folder); !r) return base::fail(r.error());
  if (auto r = validate_rel_path(server->vault_root, *old_folder); !r) return base::fail(r.error());
  if (auto r = validate_rel_path(server->vault_root, *new_folder); !r) return base::fail(r.error());
  const fs::path& old_dir = old_checked->entry.path;
  const fs::path& new_dir = new_checked->entry.path;
  if (old_checked->entry.kind != core::VaultEntry::Kind::Folder) {
    return base::fail(ToolError::invalid_params(fmt::format("not a folder: {}", *old_folder)));
  }
  if (new_checked->entry.kind != core::VaultEntry::Kind::Missing) {
    return base::fail(ToolError::invalid_params(fmt::format("already exists: {}", *new_folder)));
  }
  auto rows = notes_under(*server, *old_folder);
  if (!rows) return base::fail(rows.error());
  std::error_code ec;
  fs::create_directories(new_dir.parent_path(), ec);
  if (ec) return base::fail(os_failure("mkdir", ec));

  core::WatchBatch batch;
  for (const auto& row : *rows) {
    const std::string& path = row.second;
    batch.renames.push_back({path, *new_folder + path.substr(old_folder->size())});
  }
  const auto move = [&]() -> ToolResult<void> {
    if (auto moved = platform::rename_no_replace(old_dir, new_dir); !moved) {
      return base::fail(os_failure("rename", moved.error()));
    }
    return {};
  };
  if (auto r = move_and_reindex(*server, {*old_folder, *new_folder, true}, move, batch, std::move(*held)); !r) {
    return base::fail(r.error());
  }
  Json out = Json::object();
  out["ok"] = true;
  out["path"] = *new_folder;
  out["moved_notes"] = rows->size();
  return json_result(out);
}

}  // namespace velloran::mcp
