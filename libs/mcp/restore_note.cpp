// restore_note puts a saved version back into a note's file and keeps the text it replaced.
#include <fmt/format.h>

#include "core/history.h"
#include "mcp/note_write.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"

namespace velloran::mcp {

ToolOutcome restore_note(const ServerRef& server, const VersionArg& args) {
  // Held from the check through the read of the current text to the write, so that no other
  // writer moves or changes the note in between.
  auto held = hold_index_lock(*server);
  if (!held) return base::fail(held.error());
  auto note = check_note_path(*server, args.path, *held);
  if (!note) return base::fail(note.error());
  auto pool = server_pool(*server);
  if (!pool) return base::fail(pool.error());
  auto id = note_id_by_path(**pool, *note);
  if (!id) return base::fail(id.error());
  auto version = core::history_get_for_note(**pool, *id, args.version_id);
  if (!version) return base::fail(prefixed_error("history", version.error()));
  if (!*version) {
    return base::fail(ToolError::invalid_params(fmt::format("version {} not found for this note", args.version_id)));
  }
  if (auto r = require_md_path(args.path); !r) return base::fail(r.error());
  if (auto r = validate_rel_path(server->vault_root, args.path); !r) return base::fail(r.error());

  // Any failure to read the current text only means there is nothing to keep; a failure to keep
  // it is not reported.
  std::optional<std::string> before;
  if (auto text = read_note_text(*server, *note); text && *text) before = std::move(**text);
  if (auto r = write_note_with_history(*server, *note, **version, before, std::move(*held), /*quiet_history=*/true);
      !r) {
    return base::fail(r.error());
  }
  Json out = Json::object();
  out["ok"] = true;
  out["path"] = args.path;
  out["restored"] = args.version_id;
  return json_result(out);
}

}  // namespace velloran::mcp
