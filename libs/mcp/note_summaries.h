// The metadata every note list of the MCP tools shows, loaded for a whole list of ids at once,
// and the locked-note set that every list consults before a note leaves the server.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/db/pool.h"
#include "mcp/note_access.h"
#include "mcp/note_json.h"

namespace velloran::mcp {

using LockedIds = std::unordered_set<std::string>;

// `locked_note_ids`, failing with -32603 "locked_note_ids: {}".
ToolResult<LockedIds> load_locked_ids(const core::db::Pool& pool);

// The live notes among `ids`, keyed by id. A note's backlink count takes only links whose
// source is not in `locked`, so a locked note shows nowhere, not even as a number.
ToolResult<std::unordered_map<std::string, NoteMeta>> load_note_summaries(const core::db::Pool& pool,
                                                                           const std::vector<std::string>& ids,
                                                                           const LockedIds& locked);

// note_json of each candidate that has an entry, with its similarity, in candidate order.
std::vector<Json> related_note_entries(const std::vector<std::pair<std::string, float>>& candidates,
                                       const std::unordered_map<std::string, NoteMeta>& metas);

}  // namespace velloran::mcp
