// The bodies of the MCP tools: each takes the shared server state and its argument record and
// answers a call result or a tool error. The tool table binds them to their names.
#pragma once

#include <memory>

#include "mcp/args.h"
#include "mcp/tools.h"

namespace velloran::mcp {

struct McpServer;
using ServerRef = std::shared_ptr<McpServer>;

ToolOutcome search_notes(const ServerRef& server, const SearchArgs& args);
ToolOutcome list_notes(const ServerRef& server, const ListArgs& args);
ToolOutcome read_note(const ServerRef& server, const ReadNoteArgs& args);
ToolOutcome related_notes(const ServerRef& server, const RelatedArgs& args);
ToolOutcome resolve_note(const ServerRef& server, const ResolveArgs& args);
ToolOutcome note_links(const ServerRef& server, const PathArg& args);
ToolOutcome list_tags(const ServerRef& server);
ToolOutcome create_note(const ServerRef& server, const CreateArgs& args);
ToolOutcome update_note(const ServerRef& server, const WriteArgs& args);
ToolOutcome edit_note(const ServerRef& server, const EditArgs& args);
ToolOutcome append_note(const ServerRef& server, const AppendArgs& args);
ToolOutcome note_history(const ServerRef& server, const HistoryArgs& args);
ToolOutcome note_version(const ServerRef& server, const VersionArg& args);
ToolOutcome note_diff(const ServerRef& server, const DiffArg& args);
ToolOutcome restore_note(const ServerRef& server, const VersionArg& args);
ToolOutcome delete_note(const ServerRef& server, const PathArg& args);
ToolOutcome rename_note(const ServerRef& server, const RenameArgs& args);
ToolOutcome list_folders(const ServerRef& server);
ToolOutcome create_folder(const ServerRef& server, const FolderArg& args);
ToolOutcome delete_folder(const ServerRef& server, const FolderArg& args);
ToolOutcome rename_folder(const ServerRef& server, const RenameArgs& args);

}  // namespace velloran::mcp
