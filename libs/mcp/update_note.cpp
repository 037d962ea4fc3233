// update_note replaces a note's whole text; append_note adds text at its end.
#include <fmt/format.h>

#include "mcp/note_write.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"

namespace velloran::mcp {

namespace {

// The checked note, its current text and "index.lock", taken before the check and held for the
// write: no other writer, in this process or another, moves or changes the note in between, so
// the write never lands in a copy at a path the note has left and no acknowledged change is lost.
struct Current {
  NotePath note;
  std::string text;
  core::IndexLockGuard held;
};

// Refuses a note that does not exist or lies behind a link.
ToolResult<Current> existing_text(const McpServer& server, std::string_view path) {
  auto held = hold_index_lock(server);
  if (!held) return base::fail(held.error());
  auto note = check_note_path(server, path, *held);
  if (!note) return base::fail(note.error());
  auto text = read_note_text(server, *note);
  if (!text) return base::fail(text.error());
  if (!*text) {
    if (note->through_link()) return base::fail(link_refusal(note->given));
    return base::fail(
        ToolError::invalid_params(fmt::format("not found: {} — use create_note to make a new note", note->given)));
  }
  return Current{std::move(*note), std::move(**text), std::move(*held)};
}

Json ok_path(const std::string& path) {
  Json out = Json::object();
  out["ok"] = true;
  out["path"] = path;
  return out;
}

}  // namespace

ToolOutcome update_note(const ServerRef& server, const WriteArgs& args) {
  auto current = existing_text(*server, args.path);
  if (!current) return base::fail(current.error());
  if (auto r = write_note_with_history(*server, current->note, args.content, current->text, std::move(current->held));
      !r) {
    return base::fail(r.error());
  }
  return json_result(ok_path(args.path));
}

ToolOutcome append_note(const ServerRef& server, const AppendArgs& args) {
  auto current = existing_text(*server, args.path);
  if (!current) return base::fail(current.error());
  std::string text = current->text;
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += args.content;
  if (auto r = write_note_with_history(*server, current->note, text, current->text, std::move(current->held)); !r) {
    return base::fail(r.error());
  }
  return json_result(ok_path(args.path));
}

}  // namespace velloran::mcp
