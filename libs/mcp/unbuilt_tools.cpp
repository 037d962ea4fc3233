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

}  // namespace velloran::mcp
