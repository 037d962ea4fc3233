// create_note makes a new note inside existing folders, never over an existing file.
#include <fmt/format.h>

#include "base/unicode.h"
#include "core/note_path.h"
#include "mcp/note_write.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"

namespace velloran::mcp {

namespace {

std::string with_tags_block(const std::vector<std::string>& tags, const std::string& content) {
  std::string list;
  for (const auto& raw : tags) {
    std::string_view tag = base::trim(raw);
    while (!tag.empty() && tag.front() == '#') tag.remove_prefix(1);
    if (tag.empty()) continue;
    if (!list.empty()) list += ", ";
    list += tag;
  }
  return fmt::format("---\ntags: [{}]\n---\n\n{}", list, content);
}

}  // namespace

ToolOutcome create_note(const ServerRef& server, const CreateArgs& args) {
  // Held from the checks through the write to the re-index.
  auto held = hold_index_lock(*server);
  if (!held) return base::fail(held.error());
  if (auto r = ensure_note_accessible(*server, args.path, *held); !r) return base::fail(r.error());
  const std::string stored = core::new_note_path(server->vault_root, args.path);
  auto note = check_note_path(*server, stored, *held);
  if (!note) return base::fail(note.error());
  // A link at the stored path counts as something there (new_note_path never puts a note into a
  // linked folder).
  if (note->entry.kind != core::VaultEntry::Kind::Missing) {
    return base::fail(ToolError::invalid_params(fmt::format(
        "already exists: {} — use update_note to overwrite it, edit_note for a partial change, or pick a different path",
        stored)));
  }
  std::string text = args.content;
  if (args.tags && !args.tags->empty()) {
    if (args.content.starts_with("---")) {
      return base::fail(ToolError::invalid_params(
          "content already starts with frontmatter — put the tags there instead of using the `tags` argument"));
    }
    text = with_tags_block(*args.tags, args.content);
  }
  if (auto w = create_exclusive(note->entry.path, text); !w) {
    return base::fail(ToolError::internal(fmt::format("write {}: {}", stored, base::os_error_text(w.error()))));
  }
  core::WatchBatch batch;
  batch.created.push_back(stored);
  if (auto r = reindex_after_write(*server, batch, std::move(*held)); !r) return base::fail(r.error());
  Json out = Json::object();
  out["ok"] = true;
  out["path"] = stored;
  return json_result(out);
}

}  // namespace velloran::mcp
