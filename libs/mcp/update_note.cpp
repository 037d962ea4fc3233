// update_note replaces a note's whole text; append_note adds text at its end.
#include <fmt/format.h>

#include "mcp/note_write.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"

namespace velloran::mcp {

namespace {

// The note's current text and "index.lock", taken before the read and held for the write, so
// that no other writer's change falls in between.
struct Current {
  std::string text;
  core::IndexLockGuard held;
};

// Refuses a note that does not exist or lies behind a link.
ToolResult<Current> existing_text(const McpServer& server, const NotePath& note) {
  auto held = hold_index_lock(server);
  if (!held) return base::fail(held.error());
  auto text = read_note_text(server, note);
  if (!text) return base::fail(text.error());
  if (!*text) {
    if (note.through_link()) return base::fail(link_refusal(note.given));
    return base::fail(
        ToolError::invalid_params(fmt::format("not found: {} — use create_note to make a new note", note.given)));
  }
  return Current{std::move(**text), std::move(*held)};
}

Json ok_path(const std::string& path) {
  Json out = Json::object();
  out["ok"] = true;
  out["path"] = path;
  return out;
}

}  // namespace

ToolOutcome update_note(const ServerRef& server, const WriteArgs& args) {
  auto note = check_note_path(*server, args.path);
  if (!note) return base::fail(note.error());
  auto current = existing_text(*server, *note);
  if (!current) return base::fail(current.error());
  if (auto r = write_note_with_history(*server, *note, args.content, current->text, std::move(current->held)); !r) {
    return base::fail(r.error());
  }
  return json_result(ok_path(args.path));
}

ToolOutcome append_note(const ServerRef& server, const AppendArgs& args) {
  auto note = check_note_path(*server, args.path);
  if (!note) return base::fail(note.error());
  auto current = existing_text(*server, *note);
  if (!current) return base::fail(current.error());
  std::string text = current->text;
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += args.content;
  if (auto r = write_note_with_history(*server, *note, text, current->text, std::move(current->held)); !r) {
    return base::fail(r.error());
  }
  return json_result(ok_path(args.path));
}

}  // namespace velloran::mcp
