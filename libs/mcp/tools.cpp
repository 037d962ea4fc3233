/*
 * Builds the table that ties each MCP tool name to its description, argument schema and handler,
 * and wraps a tool's answer as a call result. with_args and without_args turn a plain body
 * function into a handler that takes a ToolCall; tool_router lists the entries in order, and
 * tool_table keeps one such list for the whole process. A call with arguments passes from its
 * handler through decode_args to the body, and arguments that do not fit end it before the body
 * runs. Names and descriptions are views of string literals, so the entries own none of that text.
 */
#include "mcp/tools.h"

#include "mcp/server.h"
#include "mcp/tool_bodies.h"

namespace velloran::mcp {

namespace {

// 597 bytes
constexpr std::string_view kSearchNotes =
    "Search Velloran notes with rich filters. `query` ranks by relevance (mode: hybrid (default) / semantic / keyword). Filters: `tag`, `folder`, `path_prefix`, `updated_since`/`updated_until`, `created_since`/`created_until`, `min_words`/`max_words`, `min_links`, `starred_only`. `sort` overrides the default ordering. Without a `query`, the response falls back to filter-only mode sorted by `updated_desc` by default. Returns the same unified note object as list_notes / related_notes (path / title / excerpt / tags / dates / word_count / backlink_count / starred), plus `snippet` for ranked results.";
// 351 bytes
constexpr std::string_view kListNotes =
    "List notes in Velloran. Filter by `folder` (relative path) and `updated_since` / `updated_until` / `created_since` / `created_until` (ISO date like 2026-05-26); sort by `sort` (path / updated_desc / updated_asc / created_desc / created_asc); page with `limit` + `offset`. For \"today's notes\" use updated_since with today's date and sort: updated_desc.";
// 343 bytes
constexpr std::string_view kReadNote =
    "Read a note as JSON: `body` plus metadata (title / tags / dates / word_count / total_chars). Use `heading` to read only one section, or `max_chars` to truncate long notes (`truncated: true` + `total_chars` tell you when there is more). Set `include_related` to also receive up to `related_limit` (default 5, max 20) semantically related notes.";
// 232 bytes
constexpr std::string_view kRelatedNotes =
    "Return up to `limit` (default 5, max 20) notes semantically related to the given note path, ranked by cosine similarity of their embeddings. Useful for discovering connected notes without reading them all. Locked notes are excluded.";
// 371 bytes
constexpr std::string_view kResolveNote =
    "Resolve a note name (title, \"[[wikilink]]\" text, path without extension, or full path) to its actual note path, using the same rules as wikilink resolution (path > basename with shortest path > frontmatter id > title > alias). Returns `path` when found, plus `candidates` when several notes share the name. Use this instead of guessing paths before read_note / edit_note.";
// 289 bytes
constexpr std::string_view kNoteLinks =
    "List the link graph around a note: `backlinks` (notes that link TO it) and `outgoing` (links FROM it — entries carry `path`/`title` when the target note exists, otherwise just the raw `text` with resolved: false). Useful for navigating between connected notes. Locked notes are excluded.";
// 143 bytes
constexpr std::string_view kListTags =
    "List every tag in Velloran with its usage count (descending). Use this to discover the tag vocabulary before filtering with search_notes `tag`.";
// 457 bytes
constexpr std::string_view kCreateNote =
    "Create a new note. The path is placed inside an EXISTING folder only — this tool never creates new folders. Any '/' in the note name itself (not matching an existing folder) is treated as part of the filename, so a title containing '/' will NOT spawn a folder. To create a new folder first, use create_folder. Pass `tags` to have a YAML frontmatter block generated automatically. Fails if a file already exists at the path. Returns the actual stored path.";
// 207 bytes
constexpr std::string_view kUpdateNote =
    "Overwrite the body of an existing note. Fails if it does not exist. The previous content is saved to version history (shared with the desktop app) before overwriting, so the edit can be reviewed or reverted.";
// 423 bytes
constexpr std::string_view kEditNote =
    "Edit a note by replacing an exact text snippet — the safe way to make a small change without resending the whole body (and without the risk of corrupting the rest). `old_string` must match the current content exactly (copy it from read_note, including whitespace) and must be unique unless `replace_all` is true. Fails with a hint when it matches zero or multiple places. The previous content is saved to version history.";
// 252 bytes
constexpr std::string_view kAppendNote =
    "Append content to the end of a note (e.g. adding a log entry or a new section) without resending the whole body. A newline is inserted before the appended text if the note does not already end with one. The previous content is saved to version history.";
// 386 bytes
constexpr std::string_view kNoteHistory =
    "List the version history of a note (most recent first, default 50 entries — raise `limit` for more; `total` reports the full count). Each entry has an `id` (use with note_version / note_diff / restore_note), an ISO 8601 `saved_at`, and `chars` (length of that version). History is shared with the desktop app and is created whenever the note is edited (in the app or via update_note).";
// 108 bytes
constexpr std::string_view kNoteVersion =
    "Get the full Markdown content of a specific past version of a note. Find the version `id` with note_history.";
// 208 bytes
constexpr std::string_view kNoteDiff =
    "Show a git-style unified diff of a note. `from` is a version id (from note_history). `to` is an optional version id; if omitted, the current note content is used. Added lines start with '+', removed with '-'.";
// 131 bytes
constexpr std::string_view kRestoreNote =
    "Restore a note to a past version (id from note_history). The current content is saved to history first, so this is non-destructive.";
// 14 bytes
constexpr std::string_view kDeleteNote =
    "Delete a note.";
// 36 bytes
constexpr std::string_view kRenameNote =
    "Rename or move a note to a new path.";
// 249 bytes
constexpr std::string_view kListFolders =
    "List all folders in Velloran with a recursive `note_count` each, including empty folders that contain no notes yet (useful for placing a new note into a folder the user prepared). Only hidden folders (e.g. .obsidian) and locked folders are excluded.";
// 16 bytes
constexpr std::string_view kCreateFolder =
    "Create a folder.";
// 135 bytes
constexpr std::string_view kDeleteFolder =
    "Delete a folder and ALL notes inside it (recursive). Notes are moved to the trash and can be restored with restore_note. Use with care.";
// 140 bytes
constexpr std::string_view kRenameFolder =
    "Rename or move a folder to a new path. All notes inside are moved and reindexed under the new path. Fails if the destination already exists.";

// An entry whose handler reads record R from the call before running the body.
template <class R>
ToolEntry with_args(std::string_view name, std::string_view description,
                    ToolOutcome (*body)(const ServerRef&, const R&)) {
  // R picks both the published schema and the record that is decoded, so the two come from the
  // same type. The body's signature must name that R as well: registering read_note with PathArg
  // would not compile. The lambda captures only the function pointer, so the handler holds no
  // server and each call brings its own.
  return ToolEntry{name, description, cached_arg_schema<R>(), [body](const ToolCall& call) -> ToolOutcome {
                     // Decoding comes first, so the body only ever sees a filled record. A request
                     // without arguments arrives here as null, and read_args decides whether R
                     // accepts that.
                     auto args = decode_args<R>(call.arguments);
                     if (!args) return base::fail(std::move(args.error()));
                     // The record lives only until this call returns; a body that keeps something
                     // for longer has to copy it.
                     return body(call.server, *args);
                   }};
}

// An entry for a tool without arguments: whatever the call carries is ignored.
ToolEntry without_args(std::string_view name, std::string_view description, ToolOutcome (*body)(const ServerRef&)) {
  // Nothing is decoded, so null or unexpected members cannot become an invalid-params error here.
  // A tool that gains its first argument has to move to with_args, or its record would never be
  // read.
  return ToolEntry{name, description, empty_arg_schema(),
                   [body](const ToolCall& call) -> ToolOutcome { return body(call.server); }};
}

// The frame shared by json_result and text_result. A failed call does not pass through here: it
// leaves as a ToolError and is sent as a JSON-RPC error, which is why isError is fixed to false.
Json text_item_result(std::string text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  Json result = Json::object();
  // The item is complete before this move and is not used after it. MCP expects content to be an
  // array even when it holds a single item.
  result["content"] = Json::array({std::move(item)});
  result["isError"] = false;
  return result;
}

}  // namespace

// The JSON becomes a string inside the text item, not nested JSON: for {"ok":true} the text is
// those eleven characters, and a client has to parse them a second time.
Json json_result(const Json& value) { return text_item_result(dump_compact(value)); }

// For text that should reach the client as it stands; json_result would put the same string in
// quotes and escape its line breaks.
Json text_result(std::string text) { return text_item_result(std::move(text)); }

// Built anew on each call and returned by value, so a caller may change the object without
// touching the table. The handler is left out because it has no JSON form.
Json ToolEntry::tool_object() const {
  Json tool = Json::object();
  tool["name"] = name;
  tool["description"] = description;
  // Copies the schema behind the pointer, so input_schema must not be null.
  tool["inputSchema"] = *input_schema;
  return tool;
}

// Scans in registration order, so with a repeated name the first entry wins and later ones cannot
// be reached. The pointer leads into entries_ and lasts only as long as this table; taken from the
// temporary that tool_router() returns, it would dangle. An unknown name gives nullptr, which
// callers must test for.
const ToolEntry* ToolTable::find(std::string_view name) const {
  for (const auto& e : entries_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// A new tool takes a body declared in tool_bodies.h, a description above and a line here. Each
// line takes the address of its body, so the program links only when every listed body is defined.
// Clients see the string, not the function's name, so renaming the function alone changes nothing
// for them.
ToolTable tool_router() {
  std::vector<ToolEntry> entries;
  // Room for the 21 lines below; another number would still work and at worst cost a reallocation.
  entries.reserve(21);
  entries.push_back(with_args<SearchArgs>("search_notes", kSearchNotes, &search_notes));
  entries.push_back(with_args<ListArgs>("list_notes", kListNotes, &list_notes));
  entries.push_back(with_args<ReadNoteArgs>("read_note", kReadNote, &read_note));
  entries.push_back(with_args<RelatedArgs>("related_notes", kRelatedNotes, &related_notes));
  entries.push_back(with_args<ResolveArgs>("resolve_note", kResolveNote, &resolve_note));
  entries.push_back(with_args<PathArg>("note_links", kNoteLinks, &note_links));
  // This tool and list_folders have no record and publish the empty schema.
  entries.push_back(without_args("list_tags", kListTags, &list_tags));
  entries.push_back(with_args<CreateArgs>("create_note", kCreateNote, &create_note));
  entries.push_back(with_args<WriteArgs>("update_note", kUpdateNote, &update_note));
  entries.push_back(with_args<EditArgs>("edit_note", kEditNote, &edit_note));
  entries.push_back(with_args<AppendArgs>("append_note", kAppendNote, &append_note));
  entries.push_back(with_args<HistoryArgs>("note_history", kNoteHistory, &note_history));
  entries.push_back(with_args<VersionArg>("note_version", kNoteVersion, &note_version));
  entries.push_back(with_args<DiffArg>("note_diff", kNoteDiff, &note_diff));
  // Shares its record with note_version, so a field added to VersionArg changes the schema and
  // decoding of both. PathArg, FolderArg and RenameArgs are shared in the same way, RenameArgs
  // between a note tool and a folder tool.
  entries.push_back(with_args<VersionArg>("restore_note", kRestoreNote, &restore_note));
  entries.push_back(with_args<PathArg>("delete_note", kDeleteNote, &delete_note));
  entries.push_back(with_args<RenameArgs>("rename_note", kRenameNote, &rename_note));
  entries.push_back(without_args("list_folders", kListFolders, &list_folders));
  entries.push_back(with_args<FolderArg>("create_folder", kCreateFolder, &create_folder));
  entries.push_back(with_args<FolderArg>("delete_folder", kDeleteFolder, &delete_folder));
  entries.push_back(with_args<RenameArgs>("rename_folder", kRenameFolder, &rename_folder));
  return ToolTable(std::move(entries));
}

const ToolTable& tool_table() {
  // The language runs this initialisation once, even when several threads arrive together.
  // Afterwards the table is only reached through a const reference, so lookups need no lock.
  static const ToolTable table = tool_router();
  return table;
}

// Looks in the process-wide table, so the entry outlives the copy made from it. An unknown name,
// or one that differs only in case, gives nullopt.
std::optional<Json> find_tool(std::string_view name) {
  if (const ToolEntry* e = tool_table().find(name)) return e->tool_object();
  return std::nullopt;
}

}  // namespace velloran::mcp
