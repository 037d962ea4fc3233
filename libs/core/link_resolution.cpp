// Link resolution: fills the NULL `target_id` of `links` rows with the alive note that the
// link text names. No pass ever clears a target, and none moves a target that is an alive note.
// A link that still carries the id of a note in the trash keeps it for that note's restore
// only while no alive note holds its name: the pass after notes arrive moves it to the alive note.
#include <algorithm>
#include <iterator>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/unicode.h"
#include "core/db.h"
#include "core/indexer.h"
#include "core/indexer_internal.h"
#include "core/note_path.h"

namespace velloran::core {

using indexer_detail::sql;

namespace {

// The text before the first "#" or "^" (a heading or block suffix), trimmed.
std::string_view link_key(std::string_view text) {
  const auto cut = text.find_first_of("#^");
  return base::trim(cut == std::string_view::npos ? text : text.substr(0, cut));
}

// The path without a final ".md" / ".markdown" (exact case), or nothing.
std::optional<std::string_view> without_note_extension(std::string_view path) {
  if (path.ends_with(".md")) return path.substr(0, path.size() - 3);
  if (path.ends_with(".markdown")) return path.substr(0, path.size() - 9);
  return std::nullopt;
}

std::string_view last_segment(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

using LinkRow = std::tuple<std::string, std::string, std::string>;  // source_id, target_text, link_type

base::Result<void, VaultError> set_target(db::Connection& conn, const std::string& target_id, const LinkRow& link) {
  const auto& [source, text, type] = link;
  auto r = conn.execute("UPDATE links SET target_id = ? WHERE source_id = ? AND target_text = ? AND link_type = ?",
                        target_id, source, text, type);
  if (!r) return sql(r.error());
  return {};
}

}  // namespace

base::Result<std::optional<std::string>, VaultError> resolve_link_target(db::Connection& conn,
                                                                         std::string_view link_text) {
  using Found = std::optional<std::string>;
  const std::string_view key = link_key(link_text);
  if (key.empty()) return Found();

  auto first = [&](std::string_view q, const auto&... args) -> base::Result<Found, VaultError> {
    auto r = conn.query_optional<std::string>(q, args...);
    if (!r) return sql(r.error());
    return std::move(*r);
  };

  const std::string lower = base::to_lower(key);
  base::Result<Found, VaultError> r;
  if (r = first("SELECT id FROM notes WHERE path = ? AND deleted_at IS NULL", key); !r || *r) return r;
  if (r = first("SELECT id FROM notes WHERE (path = ? || '.md' OR path = ? || '.markdown') AND deleted_at IS NULL",
                key, key);
      !r || *r) {
    return r;
  }
  // A file name in any folder: the path is the key with the extension, or ends in "/", the key
  // and the extension without regard to ASCII case. The file-name index narrows the rows to those
  // whose last segment can match, and the rest is tested here: a pattern test in the statement
  // (LIKE with a bound pattern) would make SQLite prepare it anew for every link it resolves.
  {
    const std::string_view key_name = last_segment(key);
    const std::string by_name = fmt::format(
        "SELECT id, path FROM notes WHERE deleted_at IS NULL AND {0} = ?1 COLLATE NOCASE UNION ALL "
        "SELECT id, path FROM notes WHERE deleted_at IS NULL AND {0} = ?2 COLLATE NOCASE",
        kFileNameSql);
    auto rows = conn.query<std::string, std::string>(by_name, std::string(key_name) + ".md",
                                                     std::string(key_name) + ".markdown");
    if (!rows) return sql(rows.error());
    auto names_key = [&](std::string_view path) {
      for (const std::string_view ext : {std::string_view(".md"), std::string_view(".markdown")}) {
        if (path.size() == key.size() + ext.size() && path.starts_with(key) && path.ends_with(ext)) return true;
        const std::size_t tail = key.size() + ext.size();
        if (path.size() > tail && path[path.size() - tail - 1] == '/' &&
            base::ascii_iequals(path.substr(path.size() - tail), fmt::format("{}{}", key, ext))) {
          return true;
        }
      }
      return false;
    };
    const std::string* best = nullptr;
    std::string_view best_path;
    for (const auto& [id, path] : *rows) {
      if (!names_key(path)) continue;
      if (!best || path.size() < best_path.size() || (path.size() == best_path.size() && path < best_path)) {
        best = &id;
        best_path = path;
      }
    }
    if (best) return Found(*best);
  }
  if (r = first("SELECT id FROM notes WHERE frontmatter_id = ? AND deleted_at IS NULL", key); !r || *r) return r;
  if (r = first("SELECT id FROM notes WHERE lower(title) = ? AND deleted_at IS NULL ORDER BY id LIMIT 1", lower);
      !r || *r) {
    return r;
  }
  // Aliases of soft-deleted notes stay in their table; only an alive note is a target.
  return first(
      "SELECT a.note_id FROM note_aliases a JOIN notes n ON n.id = a.note_id "
      "WHERE a.alias_lc = ? AND n.deleted_at IS NULL LIMIT 1",
      lower);
}

base::Result<void, VaultError> relink_note(db::Connection& conn, std::string_view note_id,
                                           std::string_view vault_path) {
  auto resolve_rows = [&](const std::vector<LinkRow>& rows) -> base::Result<void, VaultError> {
    for (const auto& row : rows) {
      auto target = resolve_link_target(conn, std::get<1>(row));
      if (!target) return base::fail(target.error());
      if (*target) {
        if (auto s = set_target(conn, **target, row); !s) return s;
      }
    }
    return {};
  };

  auto own = conn.query<std::string, std::string>(
      "SELECT target_text, link_type FROM links WHERE source_id = ? AND target_id IS NULL", note_id);
  if (!own) return sql(own.error());
  std::vector<LinkRow> own_rows;
  for (auto& [text, type] : *own) own_rows.emplace_back(std::string(note_id), std::move(text), std::move(type));
  if (auto r = resolve_rows(own_rows); !r) return r;

  std::vector<std::string> names;
  names.emplace_back(vault_path);
  if (auto bare = without_note_extension(vault_path)) {
    names.emplace_back(*bare);
    names.emplace_back(last_segment(*bare));
  }
  auto row = conn.query_optional<std::optional<std::string>, std::optional<std::string>>(
      "SELECT frontmatter_id, title FROM notes WHERE id = ?", note_id);
  if (!row) return sql(row.error());
  if (*row) {
    const auto& [fmid, title] = **row;
    if (fmid) names.push_back(*fmid);
    if (title && !title->empty()) names.push_back(*title);
  }
  auto aliases = conn.query<std::string>("SELECT alias_lc FROM note_aliases WHERE note_id = ?", note_id);
  if (!aliases) return sql(aliases.error());
  names.insert(names.end(), aliases->begin(), aliases->end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());

  // The links whose key may be the name: the text is the name, or the name and a heading or
  // block suffix, without regard to ASCII case. A suffix's prefix test is a range of the
  // dangling-text index ("#" and "^" are each followed by the next character in byte order).
  for (const auto& name : names) {
    auto rows = conn.query<std::string, std::string, std::string>(
        "SELECT source_id, target_text, link_type FROM links WHERE target_id IS NULL AND target_text = ?1 COLLATE NOCASE "
        "UNION ALL SELECT source_id, target_text, link_type FROM links WHERE target_id IS NULL "
        "AND target_text >= (?1 || '#') COLLATE NOCASE AND target_text < (?1 || '$') COLLATE NOCASE "
        "UNION ALL SELECT source_id, target_text, link_type FROM links WHERE target_id IS NULL "
        "AND target_text >= (?1 || '^') COLLATE NOCASE AND target_text < (?1 || '_') COLLATE NOCASE",
        name);
    if (!rows) return sql(rows.error());
    if (auto r = resolve_rows(*rows); !r) return r;
  }
  return {};
}

namespace {

// With `trashed_too`, links to soft-deleted notes count as dangling: they are only kept while no
// alive note holds their name.
base::Result<void, VaultError> resolve_links(db::Connection& conn, bool trashed_too) {
  // Read first: with nothing dangling, the notes are not worth reading.
  auto dangling = conn.query<std::int64_t, std::string, std::string, std::string>(
      "SELECT rowid, source_id, target_text, link_type FROM links WHERE target_id IS NULL");
  if (!dangling) return sql(dangling.error());
  if (trashed_too) {
    auto to_deleted = conn.query<std::int64_t, std::string, std::string, std::string>(
        "SELECT l.rowid, l.source_id, l.target_text, l.link_type FROM notes n JOIN links l ON l.target_id = n.id "
        "WHERE n.deleted_at IS NOT NULL");
    if (!to_deleted) return sql(to_deleted.error());
    dangling->insert(dangling->end(), std::make_move_iterator(to_deleted->begin()),
                     std::make_move_iterator(to_deleted->end()));
  }
  if (dangling->empty()) return {};

  // Each distinct name that a dangling link uses, with what every look-up finds for it. Many
  // links share a name, so each is looked up once; the names view the links' own texts.
  struct Name {
    std::size_t lower = 0;  // its lower-cased form, in `lowers`
    const std::string* by_path = nullptr;
    const std::string* by_bare = nullptr;
    std::string_view stem_path;  // the best note whose file stem is the name: shortest path, then first in byte order
    const std::string* by_stem = nullptr;
    const std::string* by_fmid = nullptr;
  };
  struct Lower {
    const std::string* by_title = nullptr;
    const std::string* by_alias = nullptr;
  };
  std::vector<Name> names;
  std::vector<Lower> lowers;
  std::unordered_map<std::string_view, std::size_t> name_at;
  std::unordered_map<std::string, std::size_t> lower_at;
  std::vector<std::size_t> name_of_link;
  name_of_link.reserve(dangling->size());
  for (const auto& link : *dangling) {
    const std::string_view key = link_key(std::get<2>(link));
    auto [it, fresh] = name_at.try_emplace(key, names.size());
    if (fresh) {
      auto [l, new_lower] = lower_at.try_emplace(base::to_lower(key), lowers.size());
      if (new_lower) lowers.emplace_back();
      names.emplace_back().lower = l->second;
    }
    name_of_link.push_back(it->second);
  }
  auto name = [&](std::string_view text) -> Name* {
    const auto it = name_at.find(text);
    return it == name_at.end() ? nullptr : &names[it->second];
  };
  auto lower = [&](const std::string& text) -> Lower* {
    const auto it = lower_at.find(text);
    return it == lower_at.end() ? nullptr : &lowers[it->second];
  };

  // The hits point into these rows, which stay put from here on.
  auto notes = conn.query<std::string, std::string, std::optional<std::string>, std::optional<std::string>>(
      "SELECT id, path, frontmatter_id, title FROM notes WHERE deleted_at IS NULL");
  if (!notes) return sql(notes.error());
  for (const auto& [id, path, fmid, title] : *notes) {
    if (Name* n = name(path)) n->by_path = &id;
    if (auto bare = without_note_extension(path)) {
      if (Name* n = name(*bare)) n->by_bare = &id;
      if (Name* n = name(last_segment(*bare))) {
        const std::string_view best = n->stem_path;
        if (!n->by_stem || path.size() < best.size() || (path.size() == best.size() && path < best)) {
          n->stem_path = path;
          n->by_stem = &id;
        }
      }
    }
    if (fmid) {
      if (Name* n = name(*fmid)) n->by_fmid = &id;
    }
    if (title && !title->empty()) {
      if (Lower* l = lower(base::to_lower(*title)); l && !l->by_title) l->by_title = &id;
    }
  }
  auto aliases = conn.query<std::string, std::string>(
      "SELECT a.note_id, a.alias_lc FROM note_aliases a JOIN notes n ON n.id = a.note_id WHERE n.deleted_at IS NULL");
  if (!aliases) return sql(aliases.error());
  for (const auto& [id, alias_lc] : *aliases) {
    if (Lower* l = lower(alias_lc); l && !l->by_alias) l->by_alias = &id;
  }

  return indexer_detail::atomically(conn, [&]() -> base::Result<void, VaultError> {
    for (std::size_t i = 0; i < dangling->size(); ++i) {
      const Name& n = names[name_of_link[i]];
      const Lower& l = lowers[n.lower];
      const std::string* hit = n.by_path;
      for (const std::string* next : {n.by_bare, n.by_stem, n.by_fmid, l.by_title, l.by_alias}) {
        if (hit) break;
        hit = next;
      }
      if (!hit) continue;
      // Found by row id, which saves a descent of the links key for every link; the key is
      // still compared, in case the row was replaced since it was read.
      const auto& [rowid, source, text, type] = (*dangling)[i];
      auto r = conn.execute(
          "UPDATE links SET target_id = ? WHERE rowid = ? AND source_id = ? AND target_text = ? AND link_type = ?",
          *hit, rowid, source, text, type);
      if (!r) return sql(r.error());
    }
    return {};
  });
}

}  // namespace

base::Result<void, VaultError> resolve_dangling_links(db::Connection& conn) { return resolve_links(conn, false); }

base::Result<void, VaultError> resolve_links_after_arrivals(db::Connection& conn) { return resolve_links(conn, true); }

base::Result<void, VaultError> resolve_links_to_moved(db::Connection& conn, std::string_view new_prefix) {
  // Only a link that names a note by its path can find a note that moved: its file name, title,
  // frontmatter id and aliases stayed as they were.
  auto links = conn.query<std::int64_t, std::string, std::string, std::string>(
      "SELECT rowid, source_id, target_text, link_type FROM links WHERE target_id IS NULL AND instr(target_text, ?) > 0",
      new_prefix);
  if (!links) return sql(links.error());
  if (links->empty()) return {};
  auto moved = conn.query<std::string, std::string>(
      "SELECT id, path FROM notes WHERE deleted_at IS NULL AND substr(path, 1, ?) = ?",
      static_cast<std::int64_t>(base::char_count(new_prefix)), new_prefix);
  if (!moved) return sql(moved.error());
  std::unordered_map<std::string_view, const std::string*> by_path, by_bare;
  for (const auto& [id, path] : *moved) {
    by_path.emplace(path, &id);
    if (auto bare = without_note_extension(path)) by_bare.emplace(*bare, &id);
  }
  return indexer_detail::atomically(conn, [&]() -> base::Result<void, VaultError> {
    for (const auto& [rowid, source, text, type] : *links) {
      const std::string_view key = link_key(text);
      const std::string* id = nullptr;
      if (auto h = by_path.find(key); h != by_path.end()) {
        id = h->second;
      } else if (auto b = by_bare.find(key); b != by_bare.end()) {
        id = b->second;
      }
      if (!id) continue;
      auto r = conn.execute("UPDATE links SET target_id = ? WHERE rowid = ? AND source_id = ? AND target_text = ?",
                            *id, rowid, source, text);
      if (!r) return sql(r.error());
    }
    return {};
  });
}

base::Result<void, VaultError> resolve_dangling_links(const Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return sql(conn.error());
  return resolve_dangling_links(**conn);
}

}  // namespace velloran::core
