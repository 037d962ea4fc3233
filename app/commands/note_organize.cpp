// Commands that organise notes rather than edit them: stars and locks of notes, renaming, the
// sidebar's tags and counts, backlinks, related notes, and saving attachments next to a note.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "app/commands/commands.h"
#include "app/commands/helpers.h"
#include "app/commands/note_organize.h"
#include "app/self_writes.h"
#include "base/log.h"
#include "base/time.h"
#include "base/ulid.h"
#include "base/unicode.h"
#include "core/attachments.h"
#include "core/db.h"
#include "core/embed_index.h"
#include "core/fts.h"
#include "core/index_lock.h"
#include "core/indexer.h"
#include "core/lock.h"
#include "core/note_path.h"
#include "core/notes.h"
#include "core/parser.h"
#include "core/state_sync.h"
#include "core/text_file.h"
#include "mcp/related.h"
#include "platform/files.h"
#include "shell/runtime.h"

namespace velloran::app::commands {

namespace {

namespace fs = std::filesystem;
using core::VaultError;

IpcError from_sql(const core::db::SqlError& e) { return ipc_error_from_sql(e); }
// Also takes a SqlError, which converts to VaultError on the way in; note_set_locked and others
// pass pool and query errors straight to it.
IpcError from_vault(const VaultError& e) { return ipc_error_from_vault_error(e); }

// Counts in SQLite are 64-bit and the DTO fields 32-bit. Only the top end is capped: 3000000000
// becomes 2147483647, and smaller values pass through, so callers hand in counts that are not
// negative.
std::int32_t clamp_i32(std::int64_t n) {
  return n > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                      : static_cast<std::int32_t>(n);
}

// ---- rename ----

// Re-reads the note at its new path under "index.lock" and rebuilds what depends on its title:
// chunks (their hashes cover the title), the full-text row, and links that now name it.
base::Result<void, VaultError> refresh_renamed(const fs::path& root, const core::db::Pool& pool,
                                               const std::string& vault_path) {
  // Held until return, so the row, the file text and the rebuilt index data belong to one state
  // for everyone else who takes this lock.
  auto held = core::acquire_index_lock(root);
  if (!held) return base::fail(std::move(held.error()));
  auto conn = pool.acquire();
  if (!conn) return base::fail(VaultError(conn.error()));
  auto row = (*conn)->query_optional<std::string, std::optional<std::string>>(
      "SELECT id, title FROM notes WHERE path = ? AND deleted_at IS NULL", vault_path);
  if (!row) return base::fail(VaultError(row.error()));
  // No alive row at the path means there is nothing to rebuild, and that counts as success.
  if (!*row) return {};
  const auto& [id, title] = **row;
  // The row alone is not enough: the chunks are rebuilt from the text on disk, so a file that has
  // vanished since the move ends the rename with ENOENT.
  const auto file = core::locate_note_file(root, vault_path);
  if (!file) return base::fail(VaultError::io_errno(ENOENT));
  auto text = core::read_text_file(*file);
  if (!text) return base::fail(std::move(text.error()));
  // A byte order mark is dropped before parsing, or it would sit in front of the first line of the
  // note.
  auto parsed = core::parse_note(core::strip_bom(*text));
  if (!parsed) return base::fail(std::move(parsed.error()));
  // The title comes from the row, not from the parsed text, so the caller must have stored the new
  // title before this runs.
  if (auto r = core::replace_chunks(pool, id, title.value_or(""), *parsed); !r) return r;
  core::fts_sync(**conn, id);
  // Links come last, and their result is the result of the whole refresh.
  return core::relink_note(**conn, id, vault_path);
}

// ---- attachments ----

// The file name made safe to use as one name: separators and control breaks become "_", white
// space at the ends and dots at the start go.
std::string clean_file_name(std::string_view filename) {
  // Works on a copy, byte by byte. "a/b\c.png" becomes "a_b_c.png", one name instead of a path
  // into two folders.
  std::string replaced(filename);
  for (char& c : replaced) {
    if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '\\') c = '_';
  }
  // Trimming follows the replacement, so a tab or line break at an end has already become "_" and
  // stays, while plain spaces go. A name such as " . " ends up empty, which split_attachment_name
  // has to handle.
  std::string_view name = base::trim(replaced);
  while (name.starts_with('.')) name.remove_prefix(1);
  return std::string(name);
}

// Counted in bytes, without the dot. A longer tail, such as the ten letters of "name.toolongext",
// is taken as part of the stem.
constexpr std::size_t kMaxNameExtension = 8;
// Numbers run from 0 to this value inclusive, so save_attachment tries at most 10000 names.
constexpr int kMaxNumberedVariant = 9999;

// A cleaned name in two parts. `ext` has no dot and may be empty; `stem` is filled in by
// split_attachment_name when cleaning leaves nothing.
struct NameParts {
  std::string stem;
  std::string ext;
};

// Splits at the last dot: "archive.tar.gz" gives "archive.tar" and "gz". The hint counts only when
// the name has no usable extension of its own.
NameParts split_attachment_name(std::string_view filename, const std::optional<std::string>& ext_hint) {
  const std::string cleaned = clean_file_name(filename);
  NameParts parts;
  const auto dot = cleaned.rfind('.');
  // The tail must have 1 to 8 bytes. "trailing." has none, so the dot stays in the stem and the
  // saved name becomes "trailing..bin".
  if (dot != std::string::npos && dot > 0 && cleaned.size() - dot - 1 >= 1 &&
      cleaned.size() - dot - 1 <= kMaxNameExtension) {
    parts.stem = cleaned.substr(0, dot);
    parts.ext = cleaned.substr(dot + 1);
  } else {
    parts.stem = cleaned;
    // An absent hint and an empty one differ: without a hint the extension is "bin", while an
    // empty hint leaves it empty and the file gets no dot at all. The hint is cleaned too, since
    // it also ends up in the file name.
    parts.ext = ext_hint ? clean_file_name(*ext_hint) : "bin";
  }
  // A fresh ULID gives a nameless file a stem that is most unlikely to be in use.
  if (parts.stem.empty()) parts.stem = base::new_ulid();
  // Only the extension is lowered, so "Photo.JPG" is saved as "Photo.jpg".
  parts.ext = base::to_lower(parts.ext);
  return parts;
}

// Number 0 is the plain name. For "photo" and "jpg", 0 gives "photo.jpg" and 2 gives
// "photo-2.jpg".
std::string candidate_name(const NameParts& parts, int n) {
  std::string name = parts.stem;
  if (n > 0) name += fmt::format("-{}", n);
  if (!parts.ext.empty()) name += "." + parts.ext;
  return name;
}

// The folder of the note, vault-relative ("" for the vault root).
fs::path attachment_folder(const std::optional<std::string>& note_path) {
  if (!note_path) return {};
  // Leading slashes are dropped so that the path counts from the vault root and not from the root
  // of the disk. A blank path or "/" then means the vault root, as does a note without a folder,
  // whose parent path is empty.
  std::string_view p = base::trim(*note_path);
  while (p.starts_with('/')) p.remove_prefix(1);
  if (p.empty()) return {};
  return fs::path(std::string(p)).parent_path();
}

// Whether `relative` stays inside the folder it is taken from once "." and ".." parts are
// applied by name (no link is looked at).
bool stays_inside(const fs::path& relative) {
  // Counts how many folders deep the walk is. For "a/../../x.png" it goes 1, 0, and the second
  // ".." finds 0 and refuses, even though a later part might lead back inside.
  std::size_t depth = 0;
  for (const auto& part : relative) {
    const std::string s = part.string();
    // A rooted part would replace the folder when joined to it, so it is refused at any position.
    if (part.has_root_name() || part.has_root_directory() || s == "/") return false;
    // Empty parts come from a trailing slash; like "." they do not change the depth.
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (depth == 0) return false;
      --depth;
    } else {
      ++depth;
    }
  }
  return true;
}

// `dir` is the folder on disk (its names as found there) of the vault folder `folder`.
base::Result<std::string, VaultError> save_attachment(const fs::path& dir, const std::string& folder,
                                                      const NameParts& parts, const std::vector<std::uint8_t>& bytes) {
  // A folder that already exists is no error here, so the same call serves old and new folders.
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::fail(VaultError::io(ec));
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Created exclusively: a file that appears at the chosen name meanwhile is never replaced; the
  // next number is taken instead.
  for (int n = 0; n <= kMaxNumberedVariant; ++n) {
    const std::string name = candidate_name(parts, n);
    auto created = core::write_new_file(dir / name, data);
    // A real write error ends the search at once; only a taken name, reported as false, moves on
    // to the next number.
    if (!created) return base::fail(std::move(created.error()));
    // The answer is built from the vault folder rather than from `dir`, and in NFC, so it is a
    // vault path and not a place on disk.
    if (*created) return base::nfc(folder.empty() ? name : folder + "/" + name);
  }
  return base::fail(
      VaultError::invalid_vault(fmt::format("could not find unique name for {}.{}", parts.stem, parts.ext)));
}

// Runs in the background, so saving does not wait for a scan of the vault. The job owns its copy
// of the root and a share of the map, and both outlive a vault that is closed meanwhile.
void refresh_image_basenames(fs::path root, std::shared_ptr<base::rt::RwLock<core::ImageNameMap>> map) {
  shell::async_runtime().spawn_blocking([root = std::move(root), map = std::move(map)] {
    // The scan finishes before the write lock is taken, so readers of the map wait only for the
    // swap.
    auto images = core::vault_image_map(root);
    *map->write() = std::move(images);
  });
}

}  // namespace

// ---- stars and locks ----

Reply note_set_starred(CommandCall& call) {
  const auto id = call.arg<std::string>("id");
  const auto value = call.arg<bool>("value");
  base::log::Span span("note_set_starred", {{"id", id}, {"value", value}});
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  auto conn = vault->pool.acquire();
  if (!conn) return base::fail(from_sql(conn.error()));
  // The row is not checked for being alive, so a trashed note's star changes too. An unknown id
  // changes no row and still answers success.
  auto r = (*conn)->execute("UPDATE notes SET starred = ? WHERE id = ?", static_cast<std::int64_t>(value ? 1 : 0), id);
  if (!r) return base::fail(from_sql(r.error()));
  return ok(Unit{});
}

Reply note_set_locked(CommandCall& call) {
  const auto id = call.arg<std::string>("id");
  const auto value = call.arg<bool>("value");
  base::log::Span span("note_set_locked", {{"id", id}, {"value", value}});
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  // Held across the index change and the record, so that a sync pass never sees one without
  // the other and undoes the change.
  std::lock_guard guard(core::shared_state_mutex(vault->root));
  {
    // The inner block returns the connection to the pool before the path lookup below, which works
    // from the pool itself.
    auto conn = vault->pool.acquire();
    if (!conn) return base::fail(from_vault(conn.error()));
    auto r = (*conn)->execute("UPDATE notes SET locked = ? WHERE id = ? AND deleted_at IS NULL",
                              static_cast<std::int64_t>(value ? 1 : 0), id);
    if (!r) return base::fail(from_vault(r.error()));
  }
  // The lock record is keyed by path, while the command knows only the id.
  auto note = core::note_path_by_id(vault->pool, id);
  if (!note) return base::fail(from_vault(note.error()));
  // Without a path there is nothing to record, and the command still succeeds.
  if (!*note) return ok(Unit{});
  record_lock(vault->root, (*note)->path, value, false, base::unix_ms_now());
  return ok(Unit{});
}

// ---- rename ----

Reply note_rename(CommandCall& call) {
  const auto id = call.arg<std::string>("id");
  const auto requested = call.arg<std::string>("new_relative_path");
  base::log::Span span("note_rename", {{"id", id}, {"new_relative_path", requested}});
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  const fs::path& root = vault->root;
  auto note = core::note_path_by_id(vault->pool, id);
  if (!note) return base::fail(from_vault(note.error()));
  if (!*note) return base::fail(IpcError{"NotFound", fmt::format("note {} not found", id), false});
  const std::string old_path = (*note)->path;
  // The requested name gets its final form first, so "plan" compares as "plan.md". Asking for the
  // note's present path returns below without touching disk or index.
  const std::string new_path = core::normalize_note_path(requested);
  if (auto r = check_path_length(new_path); !r) return base::fail(std::move(r.error()));
  if (new_path == old_path) return ok(new_path);

  auto old_entry = vault_entry(root, old_path);
  if (!old_entry) return base::fail(std::move(old_entry.error()));
  auto new_entry = vault_entry(root, new_path);
  if (!new_entry) return base::fail(std::move(new_entry.error()));
  const fs::path& new_file = new_entry->path;
  // Anything at the new path counts, not only notes: a folder named "Folder.md" is a conflict as
  // well.
  if (new_entry->kind != core::VaultEntry::Kind::Missing) {
    return base::fail(IpcError{"Conflict", fmt::format("'{}' already exists", new_path), false});
  }
  {
    // A row still alive at the new path (its file vanished) would take the name in the index.
    auto conn = vault->pool.acquire();
    if (!conn) return base::fail(from_sql(conn.error()));
    auto other = (*conn)->query_optional<std::string>("SELECT id FROM notes WHERE path = ? AND deleted_at IS NULL",
                                                      new_path);
    if (!other) return base::fail(from_sql(other.error()));
    if (*other) {
      // Only the index is touched here: the row is retired so that the UPDATE further down can
      // give its path to the renamed note.
      if (auto r = core::soft_delete_note(**conn, **other, base::unix_ms_now()); !r) {
        return base::fail(from_vault(r.error()));
      }
    }
  }
  // A rename does not create folders, so moving "plan.md" to "Projects/Plan.md" needs "Projects"
  // to exist first.
  std::error_code ec;
  fs::create_directories(new_file.parent_path(), ec);
  if (ec) {
    return base::fail(IpcError{
        "Io", fmt::format("mkdir {}: {}", platform::path_text(new_file.parent_path()), base::os_error_text(ec)), true});
  }
  // The old path is marked before the move: a watcher batch that saw only the removal would
  // otherwise trash the note and index the new file as another note.
  mark_self_removal(call.state(), old_path);
  // The check above and the move are separate steps, so the move itself must also refuse a name
  // taken in between. A failure here leaves the note's row as it was, because the index is updated
  // only afterwards.
  if (auto moved = platform::rename_no_replace(old_entry->path, new_file); !moved) {
    return base::fail(IpcError{"Io", fmt::format("rename: {}", base::os_error_text(moved.error())), true});
  }
  mark_self_write(call.state(), new_path);

  // The title follows the file name: "Projects/plan.MD.md" gives "plan.MD", whatever heading the
  // text has.
  const std::string title = core::note_file_stem(new_path);
  {
    auto conn = vault->pool.acquire();
    if (!conn) return base::fail(from_sql(conn.error()));
    // The existing row is moved, not replaced, so id, star and lock survive. This must precede
    // indexing, which looks at the new path and would otherwise find no row there and add a second
    // one.
    auto r = (*conn)->execute("UPDATE notes SET path = ?, title = ?, updated_at = ? WHERE id = ?", new_path, title,
                              base::unix_ms_now(), id);
    if (!r) return base::fail(from_sql(r.error()));
  }
  const auto images = image_basename_snapshot(call.state());
  if (auto r = core::index_vault_path(root, new_path, vault->pool, images); !r) return base::fail(from_vault(r.error()));
  // refresh_renamed reads the title back from the row, so it too depends on the UPDATE above.
  if (auto r = refresh_renamed(root, vault->pool, new_path); !r) return base::fail(from_vault(r.error()));
  return ok(new_path);
}

// ---- tags, backlinks, counts ----

Reply vault_tags(CommandCall& call) {
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  auto conn = vault->pool.acquire();
  if (!conn) return base::fail(from_vault(conn.error()));
  // Tags are grouped by exact spelling, so "b" and "B" are two entries; NOCASE applies only to the
  // order of tags with equal counts.
  auto rows = (*conn)->query<std::string, std::int64_t>(
      "SELECT t.tag, COUNT(*) AS c\n"
      "         FROM tags t\n"
      "         JOIN notes n ON n.id = t.note_id\n"
      "         WHERE n.deleted_at IS NULL\n"
      "         GROUP BY t.tag\n"
      "         ORDER BY c DESC, t.tag COLLATE NOCASE ASC");
  if (!rows) return base::fail(from_vault(rows.error()));
  std::vector<TagCount> out;
  out.reserve(rows->size());
  for (auto& [tag, count] : *rows) out.push_back(TagCount{std::move(tag), clamp_i32(count)});
  return ok(out);
}

Reply note_backlinks(CommandCall& call) {
  const auto id = call.arg<std::string>("id");
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  auto conn = vault->pool.acquire();
  if (!conn) return base::fail(from_vault(conn.error()));
  // DISTINCT folds several links from one note into one source, and a note that links to itself is
  // among its own backlinks. An unknown id matches nothing and gives an empty list.
  auto sources = (*conn)->query<std::string>(
      "SELECT DISTINCT l.source_id FROM links l\n"
      "         JOIN notes n ON n.id = l.source_id\n"
      "         WHERE l.target_id = ? AND n.deleted_at IS NULL\n"
      "         ORDER BY n.updated_at DESC",
      id);
  if (!sources) return base::fail(from_vault(sources.error()));
  std::vector<NoteSummary> out;
  // Returns before the next queries are built, so neither is ever made with an empty id list.
  if (sources->empty()) return ok(out);
  const std::string marks = core::db::placeholders(sources->size());
  // An id list in SQL promises no order, so the newest-first order is asked for again.
  auto rows = (*conn)->query<std::string, std::string, std::optional<std::string>, std::optional<std::string>,
                             std::optional<std::int64_t>, std::optional<std::int64_t>, std::optional<std::int64_t>,
                             std::optional<std::string>>(
      fmt::format("SELECT n.id, n.path, n.title, n.excerpt, n.created_at, n.updated_at, n.word_count, n.cover_url\n"
                  "         FROM notes n\n"
                  "         WHERE {}\n"
                  "         ORDER BY n.updated_at DESC",
                  core::alive_notes_with_ids("n", sources->size())),
      *sources);
  if (!rows) return base::fail(from_vault(rows.error()));
  // One query fetches the tags of all sources; its order also leaves each note's tags sorted.
  auto tag_rows = (*conn)->query<std::string, std::string>(
      fmt::format("SELECT note_id, tag FROM tags WHERE note_id IN ({}) ORDER BY note_id, tag", marks), *sources);
  if (!tag_rows) return base::fail(from_vault(tag_rows.error()));
  std::unordered_map<std::string, std::vector<std::string>> tags;
  for (auto& [note_id, tag] : *tag_rows) tags[note_id].push_back(std::move(tag));
  out.reserve(rows->size());
  for (auto& [note_id, path, title, excerpt, created, updated, words, cover] : *rows) {
    NoteSummary s;
    // The lookup must come before the next line, which moves `note_id` away.
    if (auto it = tags.find(note_id); it != tags.end()) s.tags = std::move(it->second);
    s.id = std::move(note_id);
    s.path = std::move(path);
    s.title = title.value_or("");
    s.excerpt = excerpt.value_or("");
    // A double holds whole numbers exactly up to 2^53, far above present times in milliseconds.
    s.updated_at = static_cast<double>(updated.value_or(0));
    s.created_at = static_cast<double>(created.value_or(0));
    s.word_count = clamp_i32(words.value_or(0));
    s.cover_url = std::move(cover);
    out.push_back(std::move(s));
  }
  return ok(out);
}

Reply sidebar_counts(CommandCall& call) {
  base::log::Span span("sidebar_counts");
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  auto conn = vault->pool.acquire();
  if (!conn) return base::fail(from_sql(conn.error()));
  // A starred note in the trash counts only as trashed, so the two numbers never include the same
  // note.
  auto starred = (*conn)->query_one<std::int64_t>("SELECT COUNT(*) FROM notes WHERE starred = 1 AND deleted_at IS NULL");
  if (!starred) return base::fail(from_sql(starred.error()));
  auto trashed = (*conn)->query_one<std::int64_t>("SELECT COUNT(*) FROM notes WHERE deleted_at IS NOT NULL");
  if (!trashed) return base::fail(from_sql(trashed.error()));
  return ok(SidebarCounts{clamp_i32(*starred), clamp_i32(*trashed)});
}

// ---- related notes ----

Reply note_related(CommandCall& call) {
  const auto id = call.arg<std::string>("id");
  const auto limit = call.arg<std::uint32_t>("limit");
  auto vault = open_vault_pool(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  constexpr std::uint32_t kMaxRelated = 50;
  // Limits are bent into 1 to 50 instead of being refused: 0 asks for one note, 200 for fifty.
  const std::size_t wanted = limit == 0 ? 1 : std::min(limit, kMaxRelated);
  auto centroids = core::load_note_centroids(*vault->centroids, vault->pool);
  if (!centroids) return base::fail(from_vault(centroids.error()));
  std::vector<NoteSummary> out;
  const auto& entries = **centroids;
  // A note with no centroid, or an unknown id, has nothing to be compared by and gets an empty
  // list, not an error.
  const auto own = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.note_id == id; });
  if (own == entries.end()) return ok(out);
  const float threshold = core::load_semantic_threshold(vault->pool);
  // The same rule that hides notes from MCP clients: the note's own lock or any locked folder
  // above it.
  auto locked = core::locked_note_ids(vault->pool);
  if (!locked) return base::fail(from_vault(locked.error()));
  auto scored = mcp::score_related_candidates(entries, id, *locked, own->centroid, threshold);
  // Best score first; equal scores keep the order in which they were found, so the cut below does
  // not vary between them.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (scored.size() > wanted) scored.resize(wanted);
  std::vector<std::string> ids;
  ids.reserve(scored.size());
  for (const auto& s : scored) ids.push_back(s.first);
  auto summaries = core::note_summaries_by_ids(vault->pool, ids);
  if (!summaries) return base::fail(from_vault(summaries.error()));
  // The summaries are put back into score order through this map. An id for which no summary came
  // back is left out, so the answer may be shorter than the limit.
  std::unordered_map<std::string, core::NoteSummary> by_id;
  // The key is copied before the summary is moved, because a pair builds its first member first.
  for (auto& s : *summaries) by_id.emplace(s.id, std::move(s));
  for (const auto& note_id : ids) {
    if (auto it = by_id.find(note_id); it != by_id.end()) out.push_back(note_summary_dto(it->second));
  }
  return ok(out);
}

// ---- attachments ----

Reply attachment_save(CommandCall& call) {
  const auto note_path = call.arg<std::optional<std::string>>("note_path");
  const auto filename = call.arg<std::string>("filename");
  const auto ext_hint = call.arg<std::optional<std::string>>("ext_hint");
  const auto bytes_b64 = call.arg<std::string>("bytes_b64");
  base::log::Span span("attachment_save",
                       {{"note_path", note_path.value_or("")}, {"filename", filename}, {"ext_hint", ext_hint.value_or("")}});
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  // Decoded before any folder or file is made, so bad input leaves nothing behind.
  auto bytes = decode_base64_arg(bytes_b64);
  if (!bytes) return base::fail(std::move(bytes.error()));
  const NameParts parts = split_attachment_name(filename, ext_hint);
  const fs::path folder = attachment_folder(note_path);
  // Checked by name before the disk is touched. The name has no separators left, so an escape can
  // only come from the note's folder: "../../n.md" gives "../..", which fails at its first part.
  if (folder.is_absolute() || !stays_inside(folder / candidate_name(parts, 0))) {
    return base::fail(from_vault(VaultError::invalid_vault(fmt::format(
        "attachment escaped vault: {}", platform::path_text(vault->root / folder / candidate_name(parts, 0))))));
  }
  const std::string folder_path = core::normalize_vault_path(folder.native());
  // Finds the folder under the names it has on disk, while `folder_path` remains the form used in
  // the answer.
  auto dir = vault_entry(vault->root, folder_path);
  if (!dir) return base::fail(std::move(dir.error()));
  auto saved = save_attachment(dir->path, folder_path, parts, *bytes);
  if (!saved) return base::fail(from_vault(saved.error()));
  Reply reply = ok(*saved);
  {
    // The slot is read afresh because the vault may have been closed since the handle was taken.
    // Its lock lasts only until the job is queued.
    auto slot = call.state().vault().read();
    if (*slot) refresh_image_basenames((*slot)->root, (*slot)->image_basenames);
  }
  return reply;
}

}  // namespace velloran::app::commands
