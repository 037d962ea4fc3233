// Tool bodies that need the index database and the indexer answer an internal error until
// those layers are in place. Each body moves to its own file when it is written.
#include "mcp/tool_bodies.h"

namespace velloran::mcp {

namespace {

ToolOutcome unavailable(std::string_view tool) {
  return base::fail(ToolError::internal(std::string(tool) + ": not available in this build yet"));
}

}  // namespace

ToolOutcome search_notes(const ServerRef&, const SearchArgs&) { return unavailable("search_notes"); }
ToolOutcome create_note(const ServerRef&, const CreateArgs&) { return unavailable("create_note"); }
ToolOutcome update_note(const ServerRef&, const WriteArgs&) { return unavailable("update_note"); }
ToolOutcome edit_note(const ServerRef&, const EditArgs&) { return unavailable("edit_note"); }
ToolOutcome append_note(const ServerRef&, const AppendArgs&) { return unavailable("append_note"); }
ToolOutcome restore_note(const ServerRef&, const VersionArg&) { return unavailable("restore_note"); }
ToolOutcome delete_note(const ServerRef&, const PathArg&) { return unavailable("delete_note"); }
ToolOutcome rename_note(const ServerRef&, const RenameArgs&) { return unavailable("rename_note"); }
ToolOutcome create_folder(const ServerRef&, const FolderArg&) { return unavailable("create_folder"); }
ToolOutcome delete_folder(const ServerRef&, const FolderArg&) { return unavailable("delete_folder"); }
ToolOutcome rename_folder(const ServerRef&, const RenameArgs&) { return unavailable("rename_folder"); }

}  // namespace velloran::mcp
