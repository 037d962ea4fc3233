// The note upsert, the rows hanging off a note, and the helpers the drivers share.
#include "core/indexer.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "base/hash.h"
#include "base/time.h"
#include "base/ulid.h"
#include "base/unicode.h"
#include "core/chunking.h"
#include "core/fts.h"
#include "core/indexer_internal.h"
#include "core/note_path.h"
#include "core/notes.h"
#include "core/state_sync.h"
#include "core/text_file.h"
#include "platform/process.h"

namespace velloran::core {

namespace fs = std::filesystem;
using indexer_detail::sql;

// ---- helpers ----

std::string note_file_stem(std::string_view vault_path) {
  // Matching is case-sensitive, and every ".md" goes before any ".markdown": "a/b.md.md" gives "b"
  // and "x.markdown.md" gives "x", but "x.md.markdown" gives "x.md". A file named just ".md" gives
  // an empty stem.
  const auto slash = vault_path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? vault_path : vault_path.substr(slash + 1);
  while (name.ends_with(".md")) name.remove_suffix(3);
  while (name.ends_with(".markdown")) name.remove_suffix(9);
  return std::string(name);
}

// Resolves a path by its text alone, without touching the disk. Empty and "." segments vanish and
// ".." removes the segment before it, or nothing at the top: "/a//./b/../c.png" gives "a/c.png"
// and "../x" gives "x". The result has no leading or trailing slash.
std::string normalize_vault_path(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  // The bound includes path.size() so that the piece after the last slash is seen as well. For an
  // empty path or a trailing slash that piece is empty and is dropped.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    if (piece == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!piece.empty() && piece != ".") {
      segments.push_back(piece);
    }
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  return out;
}

std::optional<std::string> resolve_cover_url(const CoverRef& cover, std::string_view note_vault_path,
                                             const ImageNameMap& images) {
  switch (cover.kind) {
    case CoverRef::Kind::Url:
      return cover.text;
    case CoverRef::Kind::Relative: {
      const auto slash = note_vault_path.rfind('/');
      // A note in the vault's root has no folder to prepend. For a note "notes/a.md" the cover
      // "img/x.png" becomes "notes/img/x.png", and "../x.png" becomes "x.png".
      if (slash != std::string_view::npos && slash != 0) {
        std::string joined(note_vault_path.substr(0, slash + 1));
        joined += cover.text;
        return normalize_vault_path(joined);
      }
      return normalize_vault_path(cover.text);
    }
    case CoverRef::Kind::VaultPath:
      return normalize_vault_path(cover.text);
    case CoverRef::Kind::Basename: {
      // The map's keys are lower-cased file names, so the lookup has to lower-case as well. A name
      // that no image has leaves the note without a cover.
      const auto it = images.find(base::to_lower(cover.text));
      if (it == images.end()) return std::nullopt;
      return it->second;
    }
    case CoverRef::Kind::None:
      break;
  }
  return std::nullopt;
}

namespace {

// The text after the last "." when that "." is not the first character.
std::string_view extension_after_dot(std::string_view name) {
  const auto dot = name.rfind('.');
  // A name such as ".png" counts as having no extension. "a." gives an empty one too, and the
  // caller skips both.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Walks the tree depth first, with `prefix` holding the vault path of the current folder, either
// empty or ending in a slash. A false result, for instance from a folder that cannot be opened,
// ends the walk at every level above it.
bool walk_images(const fs::path& dir, std::string& prefix, ImageNameMap& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::none, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().native();
    std::error_code sec;
    // symlink_status does not follow links, so a linked folder is not entered, which also rules
    // out endless loops, and a linked image is not listed.
    const fs::file_status st = entry.symlink_status(sec);
    if (sec) return false;
    const bool valid = base::is_valid_utf8(name);
    if (fs::is_directory(st)) {
      // Folders starting with a dot, ".trash" among them, are skipped whole. Files starting with a
      // dot are not: ".x.png" is still listed.
      if (!name.empty() && name[0] == '.') continue;
      // A folder name that is not text is left out of the joined path.
      const std::size_t mark = prefix.size();
      if (valid) {
        prefix += name;
        prefix += '/';
      }
      const bool ok = walk_images(entry.path(), prefix, out);
      // Restored before the result is looked at, so the caller's prefix is intact on failure too.
      prefix.resize(mark);
      if (!ok) return false;
      continue;
    }
    if (!fs::is_regular_file(st) || !valid) continue;
    const std::string_view ext = extension_after_dot(name);
    if (ext.empty() || !is_image_extension(base::ascii_lower(ext))) continue;
    std::string joined = prefix;
    joined += name;
    // Composed form makes a name stored decomposed on disk equal to the same name typed composed.
    std::string vault_path = base::nfc(joined);
    const auto slash = vault_path.rfind('/');
    std::string key = base::to_lower(slash == std::string::npos ? vault_path : vault_path.substr(slash + 1));
    // The first file found under a name wins; later ones with the same lower-cased name in other
    // folders are ignored. Directory order is unspecified, so which one comes first depends on the
    // file system.
    out.try_emplace(std::move(key), std::move(vault_path));
  }
  return true;
}

}  // namespace

ImageNameMap collect_image_basenames(const fs::path& vault_root) {
  ImageNameMap map;
  std::string prefix;
  // A failed walk gives an empty map instead of the part collected so far.
  if (!walk_images(vault_root, prefix, map)) return {};
  return map;
}

// Gives one hash for the whole map, so that two states of the vault's images can be compared
// cheaply. Sorting makes it independent of the map's iteration order, and the separators keep
// neighbouring names from running together, as "ab" + "c" and "a" + "bc" would.
std::string image_basenames_fingerprint(const ImageNameMap& images) {
  std::vector<std::pair<std::string_view, std::string_view>> entries(images.begin(), images.end());
  std::sort(entries.begin(), entries.end());
  base::Sha256 sha;
  for (const auto& [key, path] : entries) {
    sha.update(key);
    sha.update("\t");
    sha.update(path);
    sha.update("\n");
  }
  const auto digest = sha.finish();
  return base::to_hex(digest.data(), digest.size());
}

// ---- references and chunks ----

namespace {

// Every queued row carries the model it is waiting for.
constexpr std::string_view kEmbeddingModelVersion = "embeddinggemma-300m-q4";

// Queues a chunk text for embedding; a row with the same hash, in any state, stays untouched.
base::Result<void, VaultError> enqueue_embedding(db::Connection& conn, std::string_view content_hash,
                                                 std::string_view text, std::string_view title, std::int64_t now_ms) {
  // Equal chunk texts in different notes share one row, which keeps the title of whichever note
  // queued it first.
  auto r = conn.execute(
      "INSERT INTO chunk_embeddings (content_hash, text, title, model_version, status, updated_at) "
      "VALUES (?, ?, ?, ?, 'pending', ?) ON CONFLICT(content_hash) DO NOTHING",
      content_hash, text, title, kEmbeddingModelVersion, now_ms);
  if (!r) return sql(r.error());
  return {};
}

// Deletes the embedding of the hash unless an alive chunk (of any note) still uses it.
base::Result<void, VaultError> drop_embedding_if_unused(db::Connection& conn, std::string_view content_hash) {
  // ?1 stands for the same bound value in both places. Soft-deleted chunks do not count as users,
  // so the caller must have marked the old chunks deleted before this runs.
  auto r = conn.execute(
      "DELETE FROM chunk_embeddings WHERE content_hash = ?1 AND NOT EXISTS "
      "(SELECT 1 FROM chunks WHERE content_hash = ?1 AND deleted_at IS NULL)",
      content_hash);
  if (!r) return sql(r.error());
  return {};
}

}  // namespace

namespace {

// A `fresh` note (its id made just now) has no aliases or blocks to replace.
base::Result<void, VaultError> write_refs(db::Connection& conn, std::string_view note_id, const ParsedNote& note,
                                          bool fresh) {
  // Links and tags are only added here, whereas aliases and blocks are replaced below. A caller
  // that rewrites a note has to delete its links and tags first.
  for (const auto& link : note.links) {
    // The target is stored as text with a NULL target_id, so the link starts out unresolved.
    auto r = conn.execute("INSERT OR IGNORE INTO links (source_id, target_id, target_text, link_type) VALUES (?, NULL, ?, ?)",
                          note_id, link.target, link.embed ? "embed" : "wikilink");
    if (!r) return sql(r.error());
  }
  for (const auto& tag : note.tags) {
    auto r = conn.execute("INSERT OR IGNORE INTO tags (note_id, tag) VALUES (?, ?)", note_id, tag);
    if (!r) return sql(r.error());
  }
  if (!fresh) {
    if (auto r = conn.execute("DELETE FROM note_aliases WHERE note_id = ?", note_id); !r) return sql(r.error());
  }
  for (const auto& alias : note.aliases) {
    // With OR IGNORE, an alias whose key is already taken is passed over without an error, so of
    // "Foo" and "foo" the one written first stays.
    auto r = conn.execute("INSERT OR IGNORE INTO note_aliases (note_id, alias, alias_lc) VALUES (?, ?, ?)", note_id,
                          alias, base::to_lower(alias));
    if (!r) return sql(r.error());
  }
  if (!fresh) {
    if (auto r = conn.execute("DELETE FROM note_blocks WHERE note_id = ?", note_id); !r) return sql(r.error());
  }
  for (const auto& block : note.blocks) {
    auto r = conn.execute("INSERT OR IGNORE INTO note_blocks (note_id, block_id, byte_offset) VALUES (?, ?, ?)",
                          note_id, block.block_id, static_cast<std::int64_t>(block.byte_offset));
    if (!r) return sql(r.error());
  }
  return {};
}

}  // namespace

base::Result<void, VaultError> write_note_refs(db::Connection& conn, std::string_view note_id, const ParsedNote& note) {
  return write_refs(conn, note_id, note, false);
}

namespace {

using ChunkSink = indexer_detail::NoteWork::ChunkSink;
// Runs a sink over a note's chunks, in order, until it fails.
using EachChunk = std::function<base::Result<void, VaultError>(const ChunkSink&)>;

base::Result<void, VaultError> each_in(std::vector<Chunk>& chunks, const ChunkSink& sink) {
  for (Chunk& chunk : chunks) {
    if (auto r = sink(chunk); !r) return r;
  }
  return {};
}

base::Result<void, VaultError> insert_chunk_row(db::Connection& conn, std::string_view note_id, const Chunk& chunk) {
  auto r = conn.execute(
      "INSERT INTO chunks (id, note_id, chunk_idx, chunk_type, content_hash, content_preview, heading_path, "
      "start_line, end_line, start_byte, end_byte, token_count, deleted_at) "
      "VALUES (?, ?, ?, 'Prose', ?, ?, ?, ?, ?, ?, ?, ?, NULL)",
      chunk.id, note_id, chunk.chunk_idx, chunk.content_hash, chunk.content_preview, chunk.heading_path,
      chunk.start_line, chunk.end_line, chunk.start_byte, chunk.end_byte, chunk.token_count);
  if (!r) return sql(r.error());
  return {};
}

// Soft-deletes the note's alive chunks (none when the note is `fresh`), inserts the chunks that
// `each` gives, each with its text queued as it comes, and drops the embeddings that no alive
// chunk uses any more.
base::Result<void, VaultError> replace_chunk_rows(db::Connection& conn, std::string_view note_id,
                                                  std::string_view title, const EachChunk& each, bool fresh) {
  std::vector<std::string> old_hashes;
  // Collected before the update below, which would leave no alive rows for this query to find.
  if (!fresh) {
    auto old = conn.query<std::string>("SELECT content_hash FROM chunks WHERE note_id = ? AND deleted_at IS NULL",
                                       note_id);
    if (!old) return sql(old.error());
    old_hashes = std::move(*old);
  }
  if (!old_hashes.empty()) {
    // Old rows stay in the table with a deletion time. This has to come before the inserts, or the
    // new chunks, alive under the same note, would be marked as well.
    auto r = conn.execute("UPDATE chunks SET deleted_at = ? WHERE note_id = ? AND deleted_at IS NULL",
                          base::unix_ms_now(), note_id);
    if (!r) return sql(r.error());
  }
  auto written = each([&](Chunk& chunk) -> base::Result<void, VaultError> {
    if (auto r = insert_chunk_row(conn, note_id, chunk); !r) return r;
    return enqueue_embedding(conn, chunk.content_hash, chunk.text, title, base::unix_ms_now());
  });
  if (!written) return written;
  // Runs last, when the new chunks are in place. If the old hashes were h1 and h2 and the new ones
  // are h2 and h3, h2 is still in use and keeps its embedding, while h1 goes unless another note
  // uses it.
  for (const auto& hash : old_hashes) {
    if (auto r = drop_embedding_if_unused(conn, hash); !r) return r;
  }
  return {};
}

}  // namespace

namespace indexer_detail {

// Does only the insert half of what replace_chunk_rows does for each chunk; enqueue_chunk_texts
// does the other half. Nothing is soft-deleted, so a note that already has alive chunks would end
// up with both sets.
base::Result<void, VaultError> insert_chunk_rows(db::Connection& conn, std::string_view note_id,
                                                 const std::vector<Chunk>& chunks) {
  for (const Chunk& chunk : chunks) {
    if (auto r = insert_chunk_row(conn, note_id, chunk); !r) return r;
  }
  return {};
}

base::Result<void, VaultError> enqueue_chunk_texts(db::Connection& conn, std::string_view title,
                                                   const std::vector<Chunk>& chunks) {
  for (const Chunk& chunk : chunks) {
    if (auto q = enqueue_embedding(conn, chunk.content_hash, chunk.text, title, base::unix_ms_now()); !q) return q;
  }
  return {};
}

// Suits only an id with no alias or block rows yet, since old ones would be left in place.
base::Result<void, VaultError> write_new_note_refs(db::Connection& conn, std::string_view note_id,
                                                   const ParsedNote& note) {
  return write_refs(conn, note_id, note, true);
}

}  // namespace indexer_detail

// Needs note.body intact. The note kept by NoteWork::content has had its body emptied, so it would
// give no real chunks here. The full-text row is not touched.
base::Result<void, VaultError> replace_chunks(db::Connection& conn, std::string_view note_id, std::string_view title,
                                              const ParsedNote& note) {
  std::vector<Chunk> chunks = chunk_note(note.body, title);
  return replace_chunk_rows(conn, note_id, title, [&](const ChunkSink& sink) { return each_in(chunks, sink); }, false);
}

base::Result<void, VaultError> replace_chunks(const Pool& pool, std::string_view note_id, std::string_view title,
                                              const ParsedNote& note) {
  auto conn = pool.acquire();
  if (!conn) return sql(conn.error());
  // The soft delete, the inserts and the cleanup of embeddings belong together, so they run as one
  // unit.
  return indexer_detail::atomically(**conn, [&] { return replace_chunks(**conn, note_id, title, note); });
}

// ---- the upsert ----

namespace {

// Frontmatter seconds as milliseconds; a time too large to convert counts as absent.
std::optional<std::int64_t> seconds_to_ms(std::optional<std::int64_t> seconds) {
  if (!seconds) return std::nullopt;
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(*seconds, std::int64_t{1000}, &ms)) return std::nullopt;
  return ms;
}

// Limits the seconds before multiplying: the largest int64 divided by 1000 is 9223372036854775,
// and 1000 times that still fits. A later file time gives this limit instead of overflowing.
std::int64_t file_time_ms(std::uint64_t mtime_s) {
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000;
  return static_cast<std::int64_t>(std::min(mtime_s, kMax)) * 1000;
}

std::string frontmatter_json_text(const ParsedNote& note) {
  // The text "null" is valid JSON, so the column holds text that parses even without frontmatter.
  if (!note.frontmatter) return "null";
  try {
    // The replace handler swaps invalid UTF-8 for the replacement character, where the default one
    // would throw.
    return note.frontmatter->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "null";
  }
}

// What the index remembers of a path that has no alive note: the row to revive (deleted last
// among those whose file vanished outside the program) and whether the row deleted last there
// was locked.
struct PriorRows {
  std::optional<std::string> revive;
  bool was_locked = false;
};

// Reads the path's deleted rows, latest deletion first, and answers two separate questions. The
// lock comes from the first row, even if that row cannot be revived. Say A was deleted last, was
// locked and lies in the trash, and B was deleted earlier with its file gone: the result is
// was_locked true and revive B.
base::Result<PriorRows, VaultError> prior_rows(db::Connection& conn, const std::string& vault_path,
                                               const indexer_detail::Arrivals& arrivals) {
  auto rows = conn.query<std::string, std::int64_t>(
      "SELECT id, locked FROM notes WHERE path = ? AND deleted_at IS NOT NULL ORDER BY deleted_at DESC, id DESC",
      vault_path);
  if (!rows) return sql(rows.error());
  PriorRows prior;
  if (!rows->empty()) prior.was_locked = std::get<1>(rows->front()) != 0;
  for (const auto& [id, locked] : *rows) {
    // A row whose file still lies in the trash is passed over, so the trashed note keeps its id
    // for itself.
    if (!arrivals.in_trash(id)) {
      prior.revive = id;
      break;
    }
  }
  return prior;
}

// Chooses one of three ways by path and text hash. An unknown path revives a deleted row or
// inserts a new one; a known path with another hash is rewritten under its id; a known path with
// the same hash gets only repairs. The writes build on each other and have no rollback here, so
// the caller must provide the transaction or savepoint around them.
base::Result<UpsertOutcome, VaultError> upsert_in_transaction(db::Connection& conn, const NoteFile& file,
                                                              indexer_detail::NoteWork& work,
                                                              const IndexedNoteMap& indexed, const ImageNameMap& images,
                                                              bool force_cover,
                                                              std::vector<indexer_detail::FtsPending>* fts_later,
                                                              indexer_detail::Arrivals& arrivals) {
  // Rows rewritten from the parsed note give the full-text row made with it; otherwise the
  // row is read back from what the database holds.
  // The chunk rows and their queued texts are written by then, so the chunks' texts go into the
  // row's body as it is made.
  auto sync_fts = [&](const std::string& id, bool from_memory) {
    std::optional<FtsRow> row;
    if (from_memory) {
      row = work.take_fts_row(/*release_chunk_texts=*/true);
      // The large body has been cut up and released by now, so its memory can be given back before
      // the row is written.
      if (row->body.size() >= indexer_detail::large_note_bytes()) platform::release_free_heap();
    }
    // With a list given, the write is left to the caller. An entry without a row means that it has
    // to be read back from the database.
    if (fts_later) {
      fts_later->push_back({id, std::move(row)});
    } else if (row) {
      fts_sync_row(conn, id, *row);
    } else {
      fts_sync(conn, id);
    }
  };
  const std::string title = note_file_stem(file.vault_path);
  const std::int64_t file_ms = file_time_ms(file.mtime_s);
  // Parsing is put off until a branch asks for it, so an unchanged note that needs no repair is
  // not parsed at all. Later calls return the same result.
  auto content = [&]() -> const base::Result<indexer_detail::NoteContent, VaultError>& {
    return work.content(file, images);
  };
  // each_chunk dereferences the parsed content, so content() must have succeeded first. Each
  // branch that uses this checks it beforehand; a new branch must do so too.
  const EachChunk chunks = [&](const ChunkSink& sink) { return work.each_chunk(title, sink); };

  // The update way: the note's row and everything derived from its text, rewritten in place.
  auto rewrite = [&](const std::string& id) -> base::Result<void, VaultError> {
    const auto& parsed = content();
    if (!parsed) return base::fail(parsed.error());
    const ParsedNote& note = parsed->note;
    const auto fm_updated = seconds_to_ms(note.updated);
    // The later of the two times wins: frontmatter at 1000 s and a file at 2000 s give 2000000 ms.
    // created_at is not in the update below, so a rewritten note keeps the one it has.
    const std::int64_t updated_at = fm_updated ? std::max(*fm_updated, file_ms) : file_ms;
    auto r = conn.execute(
        "UPDATE notes SET path = ?, frontmatter_id = ?, title = ?, content_hash = ?, word_count = ?, updated_at = ?, "
        "frontmatter_json = ?, excerpt = ?, cover_url = ? WHERE id = ?",
        file.vault_path, note.frontmatter_id, title, work.hash(), static_cast<std::int64_t>(note.word_count),
        updated_at, parsed->frontmatter_json, note.excerpt, parsed->cover, id);
    if (!r) return sql(r.error());
    // write_note_refs replaces aliases and blocks but only adds links and tags, so the old ones
    // must be removed here.
    if (auto d = conn.execute("DELETE FROM links WHERE source_id = ?", id); !d) return sql(d.error());
    if (auto d = conn.execute("DELETE FROM tags WHERE note_id = ?", id); !d) return sql(d.error());
    if (auto w = write_note_refs(conn, id, note); !w) return base::fail(w.error());
    if (auto c = replace_chunk_rows(conn, id, title, chunks, false); !c) return base::fail(c.error());
    // Must follow replace_chunk_rows: for a large note, the body of the full-text row is filled
    // while the chunks are being written.
    sync_fts(id, true);
    return {};
  };

  const auto known = indexed.find(file.vault_path);
  if (known == indexed.end()) {
    // Parsed before any row is written, so a note that cannot be parsed neither revives nor
    // creates one.
    const auto& parsed = content();
    if (!parsed) return base::fail(parsed.error());
    auto prior = prior_rows(conn, file.vault_path, arrivals);
    if (!prior) return base::fail(prior.error());
    // A file new to the index takes on a lock from any of three sources: the row deleted last at
    // this path, the shared state, or a locked note with the same text, which catches a locked
    // file that was moved. The text lookup, which may need queries, runs only when the first two
    // say no.
    bool lock = prior->was_locked || arrivals.locked_in_state(file.vault_path);
    if (!lock) {
      auto same_text = arrivals.locked_text(conn, work.hash());
      if (!same_text) return base::fail(same_text.error());
      lock = *same_text;
    }
    if (prior->revive) {
      const std::string& id = *prior->revive;
      // The second form leaves the locked column alone, so a revived row that was locked itself
      // stays locked even when none of the sources asked for it.
      auto r = lock ? conn.execute("UPDATE notes SET deleted_at = NULL, locked = 1 WHERE id = ?", id)
                    : conn.execute("UPDATE notes SET deleted_at = NULL WHERE id = ?", id);
      if (!r) return sql(r.error());
      if (auto w = rewrite(id); !w) return base::fail(w.error());
      return UpsertOutcome::revived_as(id);
    }
    // A new id has no rows in any table, which is why the calls below pass `fresh` as true and
    // skip the lookups and deletes.
    std::string id = base::new_ulid();
    if (auto r = indexer_detail::insert_note_row(conn, id, file, work.hash(), *parsed, lock); !r) {
      return base::fail(r.error());
    }
    if (auto w = write_refs(conn, id, parsed->note, true); !w) return base::fail(w.error());
    if (auto c = replace_chunk_rows(conn, id, title, chunks, true); !c) return base::fail(c.error());
    sync_fts(id, true);
    return UpsertOutcome::inserted(std::move(id));
  }

  const IndexedNote& entry = known->second;
  // The hash decides, not the file's time: a file that was only touched counts as unchanged.
  if (entry.content_hash != work.hash()) {
    if (auto w = rewrite(entry.id); !w) return base::fail(w.error());
    return UpsertOutcome::updated(entry.id);
  }

  // Unchanged text: only the cheap repairs.
  std::int64_t chunk_count = 0;
  if (entry.alive_chunk_count) {
    chunk_count = *entry.alive_chunk_count;
  } else {
    auto n = conn.query_one<std::int64_t>("SELECT COUNT(*) FROM chunks WHERE note_id = ? AND deleted_at IS NULL",
                                          entry.id);
    if (!n) return sql(n.error());
    chunk_count = *n;
  }
  // Same text but no alive chunks: they are cut again without rewriting the note's other rows.
  if (chunk_count == 0) {
    const auto& parsed = content();
    if (!parsed) return base::fail(parsed.error());
    if (auto c = replace_chunk_rows(conn, entry.id, title, chunks, false); !c) return base::fail(c.error());
    // Tags and aliases stay as stored, so the row is read back.
    sync_fts(entry.id, false);
  }
  // A cover given by file name depends on which images the vault has, so it can change while the
  // note's text stays the same.
  if (force_cover) {
    const auto& parsed = content();
    if (!parsed) return base::fail(parsed.error());
    if (parsed->cover != entry.cover_url) {
      auto r = conn.execute("UPDATE notes SET cover_url = ? WHERE id = ?", parsed->cover, entry.id);
      if (!r) return sql(r.error());
    }
  }
  if (!entry.title || *entry.title != title) {
    // The title condition is repeated in SQL because the map may have no title for this note. If
    // the stored one is already right, no row is changed.
    auto r = conn.execute("UPDATE notes SET title = ? WHERE id = ? AND title != ?", title, entry.id, title);
    if (!r) return sql(r.error());
  }
  // Repairs are not reported: a note whose chunks, cover or title were just mended counts as
  // unchanged too.
  return UpsertOutcome::unchanged();
}

}  // namespace

namespace indexer_detail {

namespace {
std::size_t large_note_threshold = 16 * 1024 * 1024;
}  // namespace

std::size_t large_note_bytes() { return large_note_threshold; }
// The threshold is one plain variable for the whole process, without synchronisation, so set it
// before other threads start indexing.
void set_large_note_bytes(std::size_t bytes) { large_note_threshold = bytes; }

Arrivals Arrivals::of(const NoteFile& file) {
  fs::path root = file.abs_path.parent_path();
  // Climbs one folder for the file and one more for each slash in its vault path: "/v/a/b.md" with
  // "a/b.md" goes to "/v/a" and then to "/v". This holds only if abs_path ends with vault_path.
  for (char c : file.vault_path) {
    if (c == '/') root = root.parent_path();
  }
  return Arrivals(std::move(root));
}

bool Arrivals::in_trash(std::string_view note_id) const {
  struct stat st;
  // lstat looks at the entry itself, so a link with a missing target still counts as present. Any
  // failure, not just a missing file, reads as not in the trash.
  return ::lstat((root_ / ".trash" / (std::string(note_id) + ".md")).c_str(), &st) == 0;
}

bool Arrivals::locked_in_state(const std::string& vault_path) {
  // The shared state is read at the first question and kept for the life of this object, so later
  // changes to it are not seen.
  if (!locked_) {
    locked_.emplace();
    for (const auto& [path, entry] : peek_shared_state(root_).notes) {
      if (entry.locked) locked_->insert(path);
    }
  }
  return locked_->contains(vault_path);
}

base::Result<bool, VaultError> Arrivals::locked_text(db::Connection& conn, const std::string& hash) {
  // The empty text tells nothing: new notes start empty.
  static const std::string kEmptyText = base::sha256_hex("");
  if (hash == kEmptyText) return false;
  // Filled on first use and then kept, like the paths above. It holds the hashes of notes locked
  // themselves and of notes below a locked folder.
  if (!locked_texts_) {
    std::unordered_set<std::string> texts;
    // Deleted notes count too: one whose file an earlier pass saw vanish may be arriving here.
    auto own = conn.query<std::string>("SELECT content_hash FROM notes WHERE locked = 1");
    if (!own) return sql(own.error());
    texts.insert(own->begin(), own->end());
    auto folders = conn.query<std::string>("SELECT path FROM folder_locks");
    if (!folders) return sql(folders.error());
    for (const auto& folder : *folders) {
      // The folder name is escaped so that "%" and "_" in it match only themselves. The "/" before
      // the wildcard keeps folder "a" from matching "ab/x.md", while "a/b/x.md" still matches.
      auto below = conn.query<std::string>(
          "SELECT content_hash FROM notes WHERE path LIKE ? ESCAPE '\\'",
          escape_like(folder) + "/%");
      if (!below) return sql(below.error());
      texts.insert(below->begin(), below->end());
    }
    // Stored only after every query has succeeded, so a failure leaves no partial set behind and
    // the next call starts over.
    locked_texts_ = std::move(texts);
  }
  return locked_texts_->contains(hash);
}

base::Result<void, VaultError> insert_note_row(db::Connection& conn, std::string_view id, const NoteFile& file,
                                               std::string_view content_hash, const NoteContent& content,
                                               bool locked) {
  const ParsedNote& note = content.note;
  const std::int64_t file_ms = file_time_ms(file.mtime_s);
  const auto fm_created = seconds_to_ms(note.created);
  const auto fm_updated = seconds_to_ms(note.updated);
  // The frontmatter's creation time wins outright, even over an earlier file time. updated_at
  // instead takes the later of the two, as the rewrite of an existing note does; keep both places
  // in step.
  const std::int64_t created_at = fm_created.value_or(file_ms);
  const std::int64_t updated_at = fm_updated ? std::max(*fm_updated, file_ms) : file_ms;
  auto r = conn.execute(
      "INSERT INTO notes (id, path, frontmatter_id, title, content_hash, word_count, created_at, updated_at, "
      "frontmatter_json, excerpt, cover_url, deleted_at, locked) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?)",
      id, file.vault_path, note.frontmatter_id, note_file_stem(file.vault_path), content_hash,
      static_cast<std::int64_t>(note.word_count), created_at, updated_at, content.frontmatter_json, note.excerpt,
      content.cover, static_cast<std::int64_t>(locked ? 1 : 0));
  if (!r) return sql(r.error());
  return {};
}

base::Result<NoteWork, VaultError> NoteWork::read(const NoteFile& file) {
  NoteWork work;
  auto raw = read_text_file(file.abs_path, work.mtime_s_);
  if (!raw) return base::fail(raw.error());
  work.raw_ = std::move(*raw);
  // Taken without the byte order mark, so adding or removing one does not count as a change. It
  // has to be computed here, because content() later moves the text away.
  work.hash_ = base::sha256_hex(strip_bom(work.raw_));
  return work;
}

// Parses on the first call and keeps the outcome, a failure included, since the raw text is used
// up and cannot be parsed again. Later calls ignore their arguments, so one NoteWork must stay
// with one file and one image map.
const base::Result<NoteContent, VaultError>& NoteWork::content(const NoteFile& file, const ImageNameMap& images) {
  if (content_) return *content_;
  // The text is handed over: it becomes the note's body without a copy.
  auto note = parse_note_taking(std::move(raw_));
  if (!note) {
    content_ = std::make_unique<base::Result<NoteContent, VaultError>>(base::fail(note.error()));
    return *content_;
  }
  NoteContent c;
  c.cover = resolve_cover_url(note->cover, file.vault_path, images);
  const std::string title = note_file_stem(file.vault_path);
  // A large body is kept whole and cut only in each_chunk, one chunk at a time, so that the texts
  // of all its chunks are not held in memory together.
  if (note->body.size() >= large_note_bytes()) {
    c.large_body = std::move(note->body);
    c.chunks_deferred = true;
  } else {
    c.chunks = chunk_note(note->body, title);
  }
  // From here on the chunks (or the large body) hold the text; nothing reads the body again.
  std::string().swap(note->body);
  c.frontmatter_json = frontmatter_json_text(*note);

  // The row as fts_upsert reads it back once write_note_refs and the chunk rows are written:
  // the stored title (the path's title when empty), the aliases one per lower-cased form in
  // that form's order (the table's key), the tags in byte order, the chunk texts in order.
  const std::string fts_title = title.empty() ? note_title_from_path(file.vault_path) : title;
  std::vector<std::pair<std::string, std::string_view>> aliases;  // (lower-cased, as written)
  for (const auto& alias : note->aliases) {
    std::string lower = base::to_lower(alias);
    // Keeps the first spelling of each lower-cased form, as the insert into note_aliases does:
    // "Foo" followed by "foo" leaves only "Foo". If the two rules differed, the row made here
    // would not match one read back from the database.
    if (std::none_of(aliases.begin(), aliases.end(), [&](const auto& a) { return a.first == lower; })) {
      aliases.emplace_back(std::move(lower), alias);
    }
  }
  std::sort(aliases.begin(), aliases.end());
  std::vector<std::string_view> title_parts{fts_title};
  for (const auto& a : aliases) title_parts.push_back(a.second);
  std::vector<std::string_view> tags(note->tags.begin(), note->tags.end());
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  // Must come before the note is moved below, since the aliases and tags are passed as views into
  // it. The body stays empty until the chunk texts are added.
  c.fts = make_fts_row(title_parts, {}, tags);
  c.note = std::move(*note);
  content_ = std::make_unique<base::Result<NoteContent, VaultError>>(std::move(c));
  return *content_;
}

// Before parsing, the size of the raw text decides; afterwards, whether the chunks were deferred.
// A note that failed to parse is not large.
bool NoteWork::large() const {
  if (!content_) return raw_.size() >= large_note_bytes();
  return *content_ && (*content_)->chunks_deferred;
}

// Call only after content() has succeeded. Small notes can be gone through again, but a large one
// is used up: its body is released at the end, and its full-text body is built on the way.
base::Result<void, VaultError> NoteWork::each_chunk(std::string_view title, const ChunkSink& sink) {
  NoteContent& c = **content_;
  if (!c.chunks_deferred) return each_in(c.chunks, sink);
  std::string& body = c.fts.body;
  // Room for the prepared texts of the whole note, which come out a little longer than the body
  // (heading paths, CJK pairs): a string that grows by copying would hold it twice for a moment.
  // Room never written costs address space only.
  body.reserve(2 * c.large_body.size() + 4096);
  std::optional<VaultError> failed;
  for_each_chunk(c.large_body, title, [&](Chunk&& chunk) {
    // The callback has no way to stop the cutting, so after a failure the remaining chunks are
    // passed over and the first error is kept.
    if (failed) return;
    body += prepare_fts_text(chunk.text);
    if (auto r = sink(chunk); !r) failed = std::move(r.error());
  });
  // Swapping with an empty string frees the memory, which clear() need not do.
  std::string().swap(c.large_body);
  if (failed) return base::fail(std::move(*failed));
  return {};
}

// Moves the row out, so call it once. For a large note each_chunk must have run first, or the body
// would still be empty.
FtsRow NoteWork::take_fts_row(bool release_chunk_texts) {
  NoteContent& c = **content_;
  if (c.chunks_deferred) return std::move(c.fts);  // made as the chunks were cut
  std::vector<std::string_view> texts;
  texts.reserve(c.chunks.size());
  for (const auto& chunk : c.chunks) texts.push_back(chunk.text);
  FtsRow row = std::move(c.fts);
  if (release_chunk_texts) {
    // Each chunk text is freed by its index as the body is made, so the note's text is not held
    // twice in full. The chunks are left without text, so anything that needs it, such as the
    // embedding queue, must come earlier.
    row.body = make_fts_body(texts, [&](std::size_t i) { std::string().swap(c.chunks[i].text); });
  } else {
    row.body = make_fts_body(texts);
  }
  return row;
}

// Tells beforehand whether the upsert will want the parsed note, and must stay in step with the
// branches of upsert_in_transaction. A differing title is left out because mending it takes no
// parsing.
bool upsert_needs_content(const NoteFile& file, const NoteWork& work, const IndexedNoteMap& indexed,
                          bool force_cover) {
  const auto known = indexed.find(file.vault_path);
  if (known == indexed.end() || force_cover) return true;
  const IndexedNote& entry = known->second;
  // An unknown chunk count is treated as 0. The answer is then yes, and the upsert counts the rows
  // in the database itself.
  return entry.content_hash != work.hash() || entry.alive_chunk_count.value_or(0) == 0;
}

base::Result<UpsertOutcome, VaultError> upsert_note(db::Connection& conn, const NoteFile& file, NoteWork& work,
                                                    const IndexedNoteMap& indexed, const ImageNameMap& images,
                                                    bool force_cover, std::vector<FtsPending>* fts_later,
                                                    Arrivals& arrivals, bool own_savepoint) {
  // The common case of a rescan: same text, chunks present, nothing to repair.
  if (!upsert_needs_content(file, work, indexed, force_cover)) {
    // The path is certain to be in the map, because an unknown one makes upsert_needs_content
    // return true.
    const IndexedNote& entry = indexed.find(file.vault_path)->second;
    // A missing or different title falls through to the full upsert, which repairs it.
    if (entry.title && *entry.title == note_file_stem(file.vault_path)) return UpsertOutcome::unchanged();
  }
  // A large note's rows touch many pages: read through the map, they would stay resident while
  // the connection lives.
  std::optional<db::MemoryMapScope> unmapped;
  if (work.large()) unmapped.emplace(conn, false);
  // Without a savepoint of its own, a failure leaves the rows written so far in the caller's
  // transaction, and undoing them is up to the caller.
  if (!own_savepoint) {
    return upsert_in_transaction(conn, file, work, indexed, images, force_cover, fts_later, arrivals);
  }
  return atomically(conn, [&] {
    return upsert_in_transaction(conn, file, work, indexed, images, force_cover, fts_later, arrivals);
  });
}

}  // namespace indexer_detail

base::Result<UpsertOutcome, VaultError> upsert_note_index(db::Connection& conn, const NoteFile& file,
                                                          const IndexedNoteMap& indexed, const ImageNameMap& images,
                                                          bool force_cover) {
  auto work = indexer_detail::NoteWork::read(file);
  if (!work) return base::fail(work.error());
  // Made anew for each call, so the shared state and the locked texts are read again whenever they
  // are needed. A caller with many files can keep one Arrivals and pass it to upsert_note itself.
  auto arrivals = indexer_detail::Arrivals::of(file);
  // The null list makes the full-text row be written at once instead of being left to the caller.
  return indexer_detail::upsert_note(conn, file, *work, indexed, images, force_cover, nullptr, arrivals);
}

base::Result<UpsertOutcome, VaultError> upsert_note_index(const Pool& pool, const NoteFile& file,
                                                          const IndexedNoteMap& indexed, const ImageNameMap& images,
                                                          bool force_cover) {
  auto conn = pool.acquire();
  if (!conn) return sql(conn.error());
  return upsert_note_index(**conn, file, indexed, images, force_cover);
}

}  // namespace velloran::core
