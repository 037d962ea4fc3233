// restore_note puts a saved version back into a note's file and keeps the text it replaced.
#include <fmt/format.h>

#include <chrono>

#include "core/history.h"
#include "mcp/note_write.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"
#include "platform/files.h"

namespace velloran::mcp {

ToolOutcome restore_note(const ServerRef& server, const VersionArg& args) {
  if (auto r = ensure_note_accessible(*server, args.path); !r) return base::fail(r.error());
  auto pool = server_pool(*server);
  if (!pool) return base::fail(pool.error());
  auto id = note_id_by_path(**pool, args.path);
  if (!id) return base::fail(id.error());
  auto version = core::history_get_for_note(**pool, *id, args.version_id);
  if (!version) return base::fail(prefixed_error("history", version.error()));
  if (!*version) {
    return base::fail(ToolError::invalid_params(fmt::format("version {} not found for this note", args.version_id)));
  }
  if (auto r = require_md_path(args.path); !r) return base::fail(r.error());
  if (auto r = validate_rel_path(server->vault_root, args.path); !r) return base::fail(r.error());

  // Any failure to read the current text only means there is nothing to keep.
  std::optional<std::string> before;
  if (auto text = read_note_text(*server, args.path); text && *text) before = std::move(**text);

  const std::string canonical = canonical_note_path(args.path);
  const auto file = note_file_on_disk(server->vault_root, canonical);
  if (auto w = platform::atomic_replace(file, **version); !w) {
    return base::fail(ToolError::internal(fmt::format("write {}: {}", args.path, base::os_error_text(w.error()))));
  }
  core::WatchBatch batch;
  batch.changed.push_back(canonical);
  auto reindexed = reindex_after_write(*server, batch);
  // The replaced text is kept even when the re-index failed; a failure here is not reported.
  if (before) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    (void)core::record_snapshot(**pool, *id, *before, now);
  }
  if (!reindexed) return base::fail(reindexed.error());
  Json out = Json::object();
  out["ok"] = true;
  out["path"] = args.path;
  out["restored"] = args.version_id;
  return json_result(out);
}

}  // namespace velloran::mcp
