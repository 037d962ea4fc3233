// delete_note moves a note into the trash under its id; rename_note moves it to a new path
// without ever replacing a file there.
#include <fmt/format.h>

#include "mcp/note_write.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"
#include "platform/files.h"

namespace velloran::mcp {

namespace fs = std::filesystem;

namespace {

// The note file a tool moves: a regular file at the path. A link (or a path through one) is
// refused and left alone; a folder or anything else that merely carries a note's name is no
// note. Nothing is touched before this answers.
ToolResult<fs::path> note_file_to_move(const NotePath& note) {
  using Kind = core::VaultEntry::Kind;
  if (note.through_link()) return base::fail(link_refusal(note.given));
  if (note.entry.kind != Kind::File) {
    return base::fail(ToolError::invalid_params(fmt::format("not found: {}{}", note.given, kNotFoundHint)));
  }
  return note.entry.path;
}

}  // namespace

ToolOutcome delete_note(const ServerRef& server, const PathArg& args) {
  // Held from the check through the move to the re-index: no other writer moves or writes the
  // note in between.
  auto held = hold_index_lock(*server);
  if (!held) return base::fail(held.error());
  auto note = check_note_path(*server, args.path, *held);
  if (!note) return base::fail(note.error());
  if (auto r = require_md_path(args.path); !r) return base::fail(r.error());
  if (auto r = validate_rel_path(server->vault_root, args.path); !r) return base::fail(r.error());
  // The note's file by the name it has on disk, which may be another normalisation form.
  auto file = note_file_to_move(*note);
  if (!file) return base::fail(file.error());
  auto pool = server_pool(*server);
  if (!pool) return base::fail(pool.error());
  auto id = note_id_by_path(**pool, *note);
  if (!id) return base::fail(id.error());

  std::error_code ec;
  fs::create_directories(server->vault_root / ".trash", ec);
  if (ec) return base::fail(os_failure("mkdir .trash", ec));
  fs::rename(*file, trash_file(server->vault_root, *id), ec);
  if (ec) return base::fail(os_failure(fmt::format("move to trash {}", args.path), ec));

  core::WatchBatch batch;
  batch.gone.push_back(note->canonical);
  if (auto r = reindex_after_write(*server, batch, std::move(*held)); !r) return base::fail(r.error());
  Json out = Json::object();
  out["ok"] = true;
  out["path"] = args.path;
  return json_result(out);
}

ToolOutcome rename_note(const ServerRef& server, const RenameArgs& args) {
  // Held from the checks through the move to the re-index: a save of another process either
  // comes before, and moves with the file, or after, and finds the note at its new path.
  auto held = hold_index_lock(*server);
  if (!held) return base::fail(held.error());
  auto from = check_note_path(*server, args.path, *held);
  if (!from) return base::fail(from.error());
  auto to = check_note_path(*server, args.new_path, *held);
  if (!to) return base::fail(to.error());
  if (auto r = require_md_path(args.path); !r) return base::fail(r.error());
  if (auto r = validate_rel_path(server->vault_root, args.path); !r) return base::fail(r.error());
  if (auto r = require_md_path(args.new_path); !r) return base::fail(r.error());
  if (auto r = validate_rel_path(server->vault_root, args.new_path); !r) return base::fail(r.error());

  auto source = note_file_to_move(*from);
  if (!source) return base::fail(source.error());
  if (to->through_link()) return base::fail(link_refusal(args.new_path));
  if (to->entry.kind != core::VaultEntry::Kind::Missing) {
    return base::fail(ToolError::invalid_params(
        fmt::format("already exists: {} — pick a different new_path or delete_note it first", args.new_path)));
  }
  // Missing folders are made under the ones that exist, by their names on disk.
  const fs::path& target = to->entry.path;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return base::fail(os_failure("mkdir", ec));

  core::WatchBatch batch;
  batch.renames.push_back({from->canonical, to->canonical});
  const auto move = [&]() -> ToolResult<void> {
    if (auto moved = platform::rename_no_replace(*source, target); !moved) {
      return base::fail(os_failure("rename", moved.error()));
    }
    return {};
  };
  if (auto r = move_and_reindex(*server, {from->canonical, to->canonical, false}, move, batch, std::move(*held)); !r) {
    return base::fail(r.error());
  }
  Json out = Json::object();
  out["ok"] = true;
  out["path"] = args.new_path;
  return json_result(out);
}

}  // namespace velloran::mcp
