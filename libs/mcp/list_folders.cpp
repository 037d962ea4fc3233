/*
 * Lists the vault's folders with the number of readable notes below each. Folder names come from a
 * walk of the disk, so empty folders appear too, while the counts come from the note paths in the
 * index; the two meet by exact path string. Locked folders are dropped before counting, and notes
 * are then added only to the folders that remain.
 */
#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "base/unicode.h"
#include "mcp/note_access.h"
#include "mcp/note_summaries.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"

namespace velloran::mcp {

namespace fs = std::filesystem;

namespace {

// Every folder below the root, hidden ones and links excluded, as sorted vault paths.
std::vector<std::string> scan_folders(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // The status of the entry itself, so a link to a folder does not pass as one.
    const auto st = it->symlink_status(sec);
    if (sec || !fs::is_directory(st)) continue;
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) {
      // Skipping the entry alone is not enough: the walk would still enter .git and list
      // .git/hooks, whose own name has no dot.
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (!base::is_valid_utf8(rel)) {
      it.disable_recursion_pending();
      continue;
    }
    out.push_back(base::nfc(rel));
  }
  // Sorted after normalising, since that can change the bytes compared.
  std::stable_sort(out.begin(), out.end());
  return out;
}

}  // namespace

ToolOutcome list_folders(const ServerRef& server) {
  auto pool = server_pool(*server);
  if (!pool) return base::fail(pool.error());
  std::vector<std::string> folders = scan_folders(server->vault_root);

  auto conn = (*pool)->acquire();
  if (!conn) return base::fail(prefixed_error("lock list", conn.error()));
  auto locked_folders = (*conn)->query<std::string>("SELECT path FROM folder_locks ORDER BY path");
  if (!locked_folders) return base::fail(prefixed_error("lock list", locked_folders.error()));
  std::erase_if(folders, [&](const std::string& f) {
    return std::any_of(locked_folders->begin(), locked_folders->end(),
                       [&](const std::string& l) { return is_at_or_below(f, l); });
  });

  // Only notes a client may see count, so a number never hints at a locked note.
  auto locked = load_locked_ids(**conn);
  if (!locked) return base::fail(locked.error());
  auto notes = (*conn)->query<std::string, std::string>("SELECT id, path FROM notes WHERE deleted_at IS NULL");
  if (!notes) return base::fail(db_error(notes.error()));
  // The keys are views of the strings in folders, so that vector must not change from here on; the
  // locked ones are already erased.
  std::unordered_map<std::string_view, std::uint64_t> counts;
  for (const auto& f : folders) counts.emplace(f, 0);
  for (const auto& [id, path] : *notes) {
    if (locked->contains(id)) continue;
    // A note counts for each listed folder above it: a/b/c.md adds one to a and one to a/b, a note
    // at the root adds nothing.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      if (auto it = counts.find(std::string_view(path).substr(0, slash)); it != counts.end()) ++it->second;
    }
  }
  Json list = Json::array();
  for (const auto& f : folders) {
    Json e = Json::object();
    e["path"] = f;
    e["note_count"] = counts[f];
    list.push_back(std::move(e));
  }
  Json out = Json::object();
  out["folders"] = std::move(list);
  return json_result(out);
}

}  // namespace velloran::mcp
