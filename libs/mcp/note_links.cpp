/*
 * Answers which notes link to a given note and where its own links lead. The path is checked and
 * turned into an id, the locked ids are loaded, and one connection then serves the link queries.
 * Backlinks from locked notes are dropped, while outgoing links to locked or missing notes stay in
 * the list as unresolved. The first step that fails ends the call with its error, so no partial
 * result is returned.
 */
#include <fmt/format.h>

#include <unordered_map>

#include "core/notes.h"
#include "mcp/note_access.h"
#include "mcp/note_summaries.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"

namespace velloran::mcp {

namespace {

// Only an absent title falls back to the file name; an empty one is kept.
std::string title_or_name(const std::optional<std::string>& title, const std::string& path) {
  return title ? *title : note_name_from_path(path);
}

}  // namespace

ToolOutcome note_links(const ServerRef& server, const PathArg& args) {
  auto note = check_note_path(*server, args.path);
  if (!note) return base::fail(note.error());
  const auto& pool = **server_pool(*server);
  auto id = note_id_by_path(pool, *note);
  if (!id) return base::fail(id.error());
  auto locked = load_locked_ids(pool);
  if (!locked) return base::fail(locked.error());

  // Acquired after the calls that take the pool, because load_locked_ids acquires a connection of
  // its own and this one is held until the end.
  auto conn = pool.acquire();
  if (!conn) return base::fail(db_error(conn.error()));
  // DISTINCT lists a source once even when it links here several times, so the count below is of
  // notes, not of link rows.
  auto back = (*conn)->query<std::string, std::string, std::optional<std::string>>(
      "SELECT DISTINCT n.id, n.path, n.title FROM links l JOIN notes n ON n.id = l.source_id "
      "WHERE l.target_id = ? AND n.deleted_at IS NULL ORDER BY n.path",
      *id);
  if (!back) return base::fail(db_error(back.error()));
  Json backlinks = Json::array();
  for (const auto& [bid, path, title] : *back) {
    // Skipped entries are not counted either, as the count is taken from the finished array.
    if (locked->contains(bid)) continue;
    Json e = Json::object();
    e["path"] = path;
    e["title"] = title_or_name(title, path);
    backlinks.push_back(std::move(e));
  }

  auto outgoing_rows = (*conn)->query<std::string, std::optional<std::string>>(
      "SELECT target_text, target_id FROM links WHERE source_id = ? ORDER BY target_text", *id);
  if (!outgoing_rows) return base::fail(db_error(outgoing_rows.error()));
  std::vector<std::string> targets;
  for (const auto& row : *outgoing_rows) {
    // A link without a target id has nothing to look up. The same target may occur twice; the map
    // below then just stores the same note again.
    if (std::get<1>(row)) targets.push_back(*std::get<1>(row));
  }
  std::unordered_map<std::string, std::pair<std::string, std::optional<std::string>>> target_notes;
  if (!targets.empty()) {
    // Works through the ids in batches, each statement having as many placeholders as its batch
    // has ids. Targets that are not live return no row and so stay out of the map.
    auto r = core::db::for_each_in_batch<std::string>(
        targets, [&](std::span<const std::string> batch) -> core::db::SqlResult<void> {
          auto rows = (*conn)->query<std::string, std::string, std::optional<std::string>>(
              "SELECT id, path, title FROM notes WHERE " + core::alive_notes_with_ids("", batch.size()),
              batch);
          if (!rows) return base::fail(rows.error());
          for (auto& [tid, path, title] : *rows) target_notes[tid] = {std::move(path), std::move(title)};
          return {};
        });
    if (!r) return base::fail(db_error(r.error()));
  }
  Json outgoing = Json::array();
  for (const auto& [text, target] : *outgoing_rows) {
    Json e = Json::object();
    e["text"] = text;
    // Locked, deleted and unknown targets all end at end(), so the entry looks the same for each:
    // its text and resolved false, without path or title.
    auto it = target && !locked->contains(*target) ? target_notes.find(*target) : target_notes.end();
    if (it != target_notes.end()) {
      e["path"] = it->second.first;
      e["title"] = title_or_name(it->second.second, it->second.first);
      e["resolved"] = true;
    } else {
      e["resolved"] = false;
    }
    outgoing.push_back(std::move(e));
  }

  Json out = Json::object();
  // Gives back the path as the caller wrote it, while the lookup used the checked one.
  out["path"] = args.path;
  // Each size has to be read before its array is moved into the result.
  out["backlink_count"] = backlinks.size();
  out["backlinks"] = std::move(backlinks);
  out["outgoing_count"] = outgoing.size();
  out["outgoing"] = std::move(outgoing);
  return json_result(out);
}

}  // namespace velloran::mcp
