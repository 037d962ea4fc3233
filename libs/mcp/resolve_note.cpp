#include <fmt/format.h>

#include "base/unicode.h"
#include "core/note_path.h"
#include "core/parser.h"
#include "mcp/note_access.h"
#include "mcp/note_summaries.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"

namespace velloran::mcp {

namespace {

constexpr std::size_t kMaxCandidates = 20;

// A wikilink text without brackets, alias, heading or block part, as a vault path would be
// written.
std::string normalize_name(std::string_view name) {
  std::string_view s = base::trim(name);
  while (s.starts_with("[[")) s.remove_prefix(2);
  while (s.ends_with("]]")) s.remove_suffix(2);
  s = core::wikilink_target(s);
  s = s.substr(0, s.find_first_of("#^"));
  s = base::trim(s);
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return base::nfc(s);
}

}  // namespace

ToolOutcome resolve_note(const ServerRef& server, const ResolveArgs& args) {
  const std::string name = normalize_name(args.name);
  if (name.empty()) return base::fail(ToolError::invalid_params("name must not be empty"));
  auto pool = server_pool(*server);
  if (!pool) return base::fail(pool.error());
  auto locked = load_locked_ids(**pool);
  if (!locked) return base::fail(locked.error());
  auto conn = (*pool)->acquire();
  if (!conn) return base::fail(db_error(conn.error()));
  // No LIMIT in the statement: locked notes leave first, then the first 20 are kept.
  auto rows = (*conn)->query<std::string, std::string, std::optional<std::string>>(
      "SELECT id, path, title FROM notes WHERE deleted_at IS NULL AND ( path = ?1 OR path = ?1 || '.md' OR "
      "path = ?1 || '.markdown' OR path LIKE '%/' || ?2 || '.md' ESCAPE '\\' OR "
      "path LIKE '%/' || ?2 || '.markdown' ESCAPE '\\' OR frontmatter_id = ?1 OR lower(title) = lower(?1) OR "
      "id IN (SELECT note_id FROM note_aliases WHERE alias_lc = lower(?1)) ) ORDER BY length(path), path",
      name, core::escape_like(name));
  if (!rows) return base::fail(db_error(rows.error()));
  Json candidates = Json::array();
  for (const auto& [id, path, title] : *rows) {
    if (locked->contains(id)) continue;
    if (candidates.size() == kMaxCandidates) break;
    Json c = Json::object();
    c["path"] = path;
    c["title"] = title ? *title : note_name_from_path(path);
    candidates.push_back(std::move(c));
  }
  if (candidates.empty()) {
    return base::fail(ToolError::invalid_params(
        fmt::format("no note matches \"{}\" — use search_notes to find it by content", name)));
  }
  Json out = Json::object();
  out["path"] = candidates[0]["path"];
  out["ambiguous"] = candidates.size() > 1;
  out["candidates"] = std::move(candidates);
  return json_result(out);
}

}  // namespace velloran::mcp
