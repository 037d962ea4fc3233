#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/history.h"
#include "mcp/note_access.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"
#include "mcp/note_json.h"
#include "mcp/unified_diff.h"

namespace velloran::mcp {

namespace {

// RFC 3339 in UTC with the offset written "+00:00".
std::string seconds_to_rfc3339_offset(std::int64_t secs) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000;
  if (secs > kMax || secs < -kMax) return "";
  std::string text = ms_to_rfc3339(secs * 1000);
  if (text.empty()) return text;
  text.pop_back();  // the "Z"
  return text + "+00:00";
}

ToolResult<std::string> version_text(const core::db::Pool& pool, const std::string& note_id, std::int64_t version) {
  auto text = core::history_get_for_note(pool, note_id, version);
  if (!text) return base::fail(prefixed_error("history", text.error()));
  if (!*text) return base::fail(ToolError::invalid_params(fmt::format("version {} not found for this note", version)));
  return std::move(**text);
}

}  // namespace

ToolOutcome note_history(const ServerRef& server, const HistoryArgs& args) {
  auto note = check_note_path(*server, args.path);
  if (!note) return base::fail(note.error());
  const auto& pool = **server_pool(*server);
  auto id = note_id_by_path(pool, *note);
  if (!id) return base::fail(id.error());
  auto conn = pool.acquire();
  if (!conn) return base::fail(prefixed_error("history", conn.error()));
  auto rows = (*conn)->query<std::int64_t, std::int64_t, std::int64_t>(
      "SELECT id, saved_at, LENGTH(content) FROM note_history WHERE note_id = ? ORDER BY saved_at DESC, id DESC", *id);
  if (!rows) return base::fail(prefixed_error("history", rows.error()));
  const std::size_t limit = std::clamp<std::uint32_t>(args.limit.value_or(50), 1, 500);
  Json versions = Json::array();
  for (std::size_t i = 0; i < rows->size() && i < limit; ++i) {
    const auto& [vid, saved_at, chars] = (*rows)[i];
    Json e = Json::object();
    e["id"] = vid;
    e["saved_at"] = seconds_to_rfc3339_offset(saved_at);
    e["chars"] = chars;
    versions.push_back(std::move(e));
  }
  Json out = Json::object();
  out["path"] = args.path;
  out["total"] = rows->size();
  out["versions"] = std::move(versions);
  return json_result(out);
}

ToolOutcome note_version(const ServerRef& server, const VersionArg& args) {
  auto note = check_note_path(*server, args.path);
  if (!note) return base::fail(note.error());
  const auto& pool = **server_pool(*server);
  auto id = note_id_by_path(pool, *note);
  if (!id) return base::fail(id.error());
  auto text = version_text(pool, *id, args.version_id);
  if (!text) return base::fail(text.error());
  return text_result(std::move(*text));
}

ToolOutcome note_diff(const ServerRef& server, const DiffArg& args) {
  auto note = check_note_path(*server, args.path);
  if (!note) return base::fail(note.error());
  const auto& pool = **server_pool(*server);
  auto id = note_id_by_path(pool, *note);
  if (!id) return base::fail(id.error());
  auto old_text = version_text(pool, *id, args.from);
  if (!old_text) return base::fail(old_text.error());
  std::string new_text;
  std::string new_label = "current";
  if (args.to) {
    auto t = version_text(pool, *id, *args.to);
    if (!t) return base::fail(t.error());
    new_text = std::move(*t);
    new_label = fmt::format("version {}", *args.to);
  } else {
    // Unlike read_note, a missing file is a read failure here: the note is in the index.
    auto t = read_note_text(*server, *note);
    if (!t) return base::fail(t.error());
    if (!*t) {
      return base::fail(ToolError::internal(
          fmt::format("read {}: {}", args.path, base::os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)))));
    }
    new_text = std::move(**t);
  }
  std::string diff = unified_diff(*old_text, new_text, fmt::format("version {}", args.from), new_label);
  if (diff.empty()) return text_result("(no changes)");
  return text_result(std::move(diff));
}

}  // namespace velloran::mcp
