// delete_note moves a note into the trash under its id; rename_note moves it to a new path
// without ever replacing a file there.
#include <fmt/format.h>

#include "mcp/note_write.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"
#include "platform/files.h"

namespace velloran::mcp {

namespace fs = std::filesystem;

ToolOutcome delete_note(const ServerRef& server, const PathArg& args) {
  if (auto r = ensure_note_accessible(*server, args.path); !r) return base::fail(r.error());
  if (auto r = require_md_path(args.path); !r) return base::fail(r.error());
  if (auto r = validate_rel_path(server->vault_root, args.path); !r) return base::fail(r.error());
  const std::string canonical = canonical_note_path(args.path);
  // The note's file by the name it has on disk, which may be another normalisation form.
  const auto file = find_note_file(server->vault_root, canonical);
  if (!file) return base::fail(ToolError::invalid_params(fmt::format("not found: {}{}", args.path, kNotFoundHint)));
  auto pool = server_pool(*server);
  if (!pool) return base::fail(pool.error());
  auto id = note_id_by_path(**pool, args.path);
  if (!id) return base::fail(id.error());

  std::error_code ec;
  fs::create_directories(server->vault_root / ".trash", ec);
  if (ec) return base::fail(os_failure("mkdir .trash", ec));
  fs::rename(*file, trash_file(server->vault_root, *id), ec);
  if (ec) return base::fail(os_failure(fmt::format("move to trash {}", args.path), ec));

  core::WatchBatch batch;
  batch.gone.push_back(canonical);
  if (auto r = reindex_after_write(*server, batch); !r) return base::fail(r.error());
  Json out = Json::object();
  out["ok"] = true;
  out["path"] = args.path;
  return json_result(out);
}

ToolOutcome rename_note(const ServerRef& server, const RenameArgs& args) {
  if (auto r = ensure_note_accessible(*server, args.path); !r) return base::fail(r.error());
  if (auto r = ensure_note_accessible(*server, args.new_path); !r) return base::fail(r.error());
  if (auto r = require_md_path(args.path); !r) return base::fail(r.error());
  if (auto r = validate_rel_path(server->vault_root, args.path); !r) return base::fail(r.error());
  if (auto r = require_md_path(args.new_path); !r) return base::fail(r.error());
  if (auto r = validate_rel_path(server->vault_root, args.new_path); !r) return base::fail(r.error());
  const std::string from = canonical_note_path(args.path);
  const std::string to = canonical_note_path(args.new_path);

  const auto source = find_note_file(server->vault_root, from);
  if (!source) return base::fail(ToolError::invalid_params(fmt::format("not found: {}{}", args.path, kNotFoundHint)));
  if (anything_at(server->vault_root, to)) {
    return base::fail(ToolError::invalid_params(
        fmt::format("already exists: {} — pick a different new_path or delete_note it first", args.new_path)));
  }
  const fs::path target = server->vault_root / fs::path(to);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return base::fail(os_failure("mkdir", ec));
  if (auto moved = platform::rename_no_replace(*source, target); !moved) {
    return base::fail(os_failure("rename", moved.error()));
  }

  core::WatchBatch batch;
  batch.created.push_back(to);
  batch.gone.push_back(from);
  if (auto r = reindex_after_write(*server, batch); !r) return base::fail(r.error());
  Json out = Json::object();
  out["ok"] = true;
  out["path"] = args.new_path;
  return json_result(out);
}

}  // namespace velloran::mcp
