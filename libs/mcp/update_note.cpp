// update_note replaces a note's whole text; append_note adds text at its end.
#include <fmt/format.h>

#include "mcp/note_write.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"

namespace velloran::mcp {

namespace {

// The note's current text, or the refusal of a note that does not exist.
ToolResult<std::string> existing_text(const McpServer& server, const std::string& path) {
  if (auto r = ensure_note_accessible(server, path); !r) return base::fail(r.error());
  auto text = read_note_text(server, path);
  if (!text) return base::fail(text.error());
  if (!*text) {
    return base::fail(ToolError::invalid_params(fmt::format("not found: {} — use create_note to make a new note", path)));
  }
  return std::move(**text);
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
  if (auto r = write_note_with_history(*server, args.path, args.content, *current); !r) return base::fail(r.error());
  return json_result(ok_path(args.path));
}

ToolOutcome append_note(const ServerRef& server, const AppendArgs& args) {
  auto current = existing_text(*server, args.path);
  if (!current) return base::fail(current.error());
  std::string text = *current;
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += args.content;
  if (auto r = write_note_with_history(*server, args.path, text, *current); !r) return base::fail(r.error());
  return json_result(ok_path(args.path));
}

}  // namespace velloran::mcp
