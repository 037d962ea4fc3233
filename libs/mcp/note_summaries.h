// The metadata every note list of the MCP tools shows, loaded for a whole list of ids at once,
// and the locked-note set that every list consults before a note leaves the server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/db/pool.h"
#include "mcp/note_access.h"
#include "mcp/note_json.h"

namespace velloran::mcp {

using LockedIds = std::unordered_set<std::string>;

// `locked_note_ids`, failing with -32603 "locked_note_ids: {}". Both loaders also take a
// connection the caller holds: a tool never waits for a second pooled connection while it holds
// one.
ToolResult<LockedIds> load_locked_ids(const core::db::Pool& pool);
ToolResult<LockedIds> load_locked_ids(core::db::Connection& conn);

// The backlink counts of the notes among `ids` (each id once), keyed by id, absent for none:
// only links whose source is not in `locked` count, so a locked note shows nowhere, not even as
// a number. The one rule of a note's backlink_count and of search_notes' min_links.
ToolResult<std::unordered_map<std::string, std::int32_t>> backlink_counts(core::db::Connection& c,
                                                                         const std::vector<std::string>& ids,
                                                                         const LockedIds& locked);

// The live notes among `ids`, keyed by id, with their backlink counts (backlink_counts). Given
// `first_previews`, it also gets the preview of each such note's first live chunk ("" for a note
// without one, or whose preview is NULL), read in the same statement.
ToolResult<std::unordered_map<std::string, NoteMeta>> load_note_summaries(const core::db::Pool& pool,
                                                                           const std::vector<std::string>& ids,
                                                                           const LockedIds& locked);
ToolResult<std::unordered_map<std::string, NoteMeta>> load_note_summaries(
    core::db::Connection& conn, const std::vector<std::string>& ids, const LockedIds& locked,
    std::unordered_map<std::string, std::string>* first_previews = nullptr);

// The date bounds that parse, appended as " AND {column_prefix}updated_at >= ?" and the like
// in the order updated since, updated until, created since, created until; true when any was.
bool append_date_clauses(std::string& sql, std::vector<core::db::Value>& binds, std::string_view column_prefix,
                         const std::optional<std::string>& updated_since, const std::optional<std::string>& updated_until,
                         const std::optional<std::string>& created_since, const std::optional<std::string>& created_until);

// note_json of each candidate that has an entry, with its similarity, in candidate order.
std::vector<Json> related_note_entries(const std::vector<std::pair<std::string, float>>& candidates,
                                       const std::unordered_map<std::string, NoteMeta>& metas);

}  // namespace velloran::mcp
