#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode.h"
#include "core/embed_index.h"
#include "core/fts.h"
#include "core/keyword.h"
#include "core/note_path.h"
#include "core/notes.h"
#include "core/rank_fusion.h"
#include "mcp/note_access.h"
#include "mcp/note_summaries.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"

namespace velloran::mcp {

namespace db = core::db;

namespace {

// A candidate of the ranking. Reading a snippet costs a lookup per hit while only one page of
// the candidates is shown, so the snippets of full-text and semantic hits are read once that page
// is known (see fill_snippets).
struct SearchHit {
  enum class Snippet {
    Ready,         // `snippet` holds it
    FirstPreview,  // the preview of the note's first live chunk
    Section,       // the whole section under `heading_path`; `snippet` (the chunk's preview) without it
  };
  std::string id;
  std::string snippet;
  Snippet source = Snippet::Ready;
  std::string heading_path;

  static SearchHit ready(std::string id, std::string snippet) {
    return {std::move(id), std::move(snippet), Snippet::Ready, {}};
  }
};

struct Ranked {
  std::string id;
  double score;
};

// The hits of live notes, in input order, each to show its first live chunk's preview.
ToolResult<std::vector<SearchHit>> live_fulltext_hits(db::Connection& c, const std::vector<Ranked>& hits) {
  std::vector<SearchHit> out;
  if (hits.empty()) return out;
  std::vector<std::string> ids;
  for (const auto& h : hits) ids.push_back(h.id);
  auto live = c.query<std::string>(
      "SELECT id FROM notes WHERE " + core::alive_notes_with_ids("", ids.size()), ids);
  if (!live) return base::fail(db_error(live.error()));
  const LockedIds alive(live->begin(), live->end());
  for (const auto& h : hits) {
    if (alive.contains(h.id)) out.push_back({h.id, "", SearchHit::Snippet::FirstPreview, ""});
  }
  return out;
}

// The first live chunk's preview of each note, or "" for a note without one.
ToolResult<void> fill_first_previews(db::Connection& c, const std::vector<SearchHit*>& hits) {
  if (hits.empty()) return {};
  std::vector<std::string> ids;
  for (const SearchHit* h : hits) ids.push_back(h->id);
  auto first = core::first_chunk_previews(c, ids);
  if (!first) return base::fail(db_error(first.error()));
  for (SearchHit* h : hits) {
    auto it = first->find(h->id);
    h->snippet = it == first->end() ? "" : it->second;
  }
  return {};
}

// Each hit's whole heading section as its snippet: the texts of the note's live chunks under
// that heading, in order, the heading written once in front. A hit whose section cannot be read
// keeps its chunk's preview.
void fill_sections(db::Connection& c, const std::vector<SearchHit*>& hits) {
  if (hits.empty()) return;
  // The sections' chunks are found through the index of each note's chunks and kept where their
  // heading path is a hit's: asked for by (note, heading) pairs, the planner walks every chunk.
  std::set<std::pair<std::string, std::string>> wanted;
  std::set<std::string> note_set, heading_set;
  for (const SearchHit* h : hits) {
    wanted.emplace(h->id, h->heading_path);
    note_set.insert(h->id);
    heading_set.insert(h->heading_path);
  }
  const std::vector<std::string> notes(note_set.begin(), note_set.end());
  const std::vector<std::string> headings(heading_set.begin(), heading_set.end());
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> sections;
  for (std::size_t start = 0; start < notes.size(); start += 400) {
    const std::vector<std::string> batch(
        notes.begin() + static_cast<std::ptrdiff_t>(start),
        notes.begin() + static_cast<std::ptrdiff_t>(std::min(notes.size(), start + 400)));
    auto rows = c.query<std::string, std::string, std::string>(
        fmt::format("SELECT c.note_id, c.heading_path, ce.text FROM chunks c JOIN chunk_embeddings ce ON "
                    "c.content_hash = ce.content_hash WHERE c.note_id IN ({}) AND c.deleted_at IS NULL AND "
                    "c.heading_path IN ({}) ORDER BY c.note_id, c.chunk_idx",
                    sql_placeholders(batch.size()), sql_placeholders(headings.size())),
        batch, headings);
    if (!rows) return;  // without section texts the previews serve as snippets
    for (auto& [id, heading, text] : *rows) {
      std::pair<std::string, std::string> key{std::move(id), std::move(heading)};
      if (wanted.contains(key)) sections[std::move(key)].push_back(std::move(text));
    }
  }
  for (SearchHit* h : hits) {
    auto it = sections.find({h->id, h->heading_path});
    if (it == sections.end()) continue;
    std::string joined;
    const std::string prefix = h->heading_path + "\n\n";
    for (const auto& t : it->second) {
      if (!joined.empty()) joined += "\n\n";
      joined += !h->heading_path.empty() && t.starts_with(prefix) ? t.substr(prefix.size()) : t;
    }
    h->snippet = h->heading_path.empty() ? joined : h->heading_path + "\n\n" + joined;
  }
}

// Reads the snippets of the hits that are shown.
ToolResult<void> fill_snippets(db::Connection& c, const std::vector<SearchHit*>& shown) {
  std::vector<SearchHit*> previews, sections;
  for (SearchHit* h : shown) {
    if (h->source == SearchHit::Snippet::FirstPreview) previews.push_back(h);
    if (h->source == SearchHit::Snippet::Section) sections.push_back(h);
    h->source = SearchHit::Snippet::Ready;
  }
  if (auto r = fill_first_previews(c, previews); !r) return r;
  fill_sections(c, sections);
  return {};
}

// BM25 over the full-text index (optionally restricted to `scope`), locked notes removed before
// the cut to k so that they take no place among the candidates.
ToolResult<std::vector<Ranked>> fulltext_hits(db::Connection& c, const std::string& query, std::size_t k,
                                              const LockedIds& locked, const std::vector<std::string>* scope) {
  const std::size_t limit = k + locked.size();
  auto rows = scope ? core::match_fulltext_scoped(c, query, *scope, limit) : core::match_fulltext(c, query, limit);
  if (!rows) return base::fail(ToolError::internal("fts search: " + rows.error().to_string()));
  std::vector<Ranked> hits;
  for (auto& h : *rows) {
    if (hits.size() < k && !locked.contains(h.note_id)) hits.push_back({std::move(h.note_id), h.score});
  }
  return hits;
}

// Notes holding query terms as substrings of title, path or chunk text, most terms first.
ToolResult<std::vector<SearchHit>> substring_fallback(db::Connection& c, const db::Pool& pool, std::string_view query,
                                                      std::size_t k, const LockedIds& locked) {
  auto found =
      core::like_fallback(c, query, k, [&](const std::string& id) { return !locked.contains(id); }, &pool);
  if (!found) return base::fail(ToolError::internal("keyword search: " + found.error().to_string()));
  std::vector<SearchHit> out;
  for (auto& h : *found) out.push_back(SearchHit::ready(std::move(h.note_id), std::move(h.snippet)));
  return out;
}

// The query as a unit vector, made under the embedder lock.
ToolResult<std::vector<float>> embed_query(McpServer::Semantic& sem, const std::string& query) {
  std::lock_guard lock(sem.lock);
  auto v = embed::embed_one(sem.embedder, query, true);
  if (!v) return base::fail(ToolError::internal("embed query: " + v.error().to_string()));
  return std::move(v->front());
}

struct BestChunk {
  std::string note_id;
  std::string preview;
  std::string heading_path;
};

// Each best chunk of a live note as a hit whose snippet is its whole heading section.
ToolResult<std::vector<SearchHit>> live_semantic_hits(db::Connection& c, const std::vector<BestChunk>& best) {
  std::vector<SearchHit> out;
  if (best.empty()) return out;
  std::vector<std::string> ids;
  for (const auto& b : best) ids.push_back(b.note_id);
  auto live = c.query<std::string>(
      "SELECT id FROM notes WHERE " + core::alive_notes_with_ids("", ids.size()), ids);
  if (!live) return base::fail(db_error(live.error()));
  const LockedIds alive(live->begin(), live->end());
  for (const auto& b : best) {
    if (alive.contains(b.note_id)) out.push_back({b.note_id, b.preview, SearchHit::Snippet::Section, b.heading_path});
  }
  return out;
}

// The best chunk of each of the given notes whose stored vectors score at least `threshold`
// against the query vector, at most k notes, best first: the query compared with every stored
// vector of those notes.
ToolResult<std::vector<BestChunk>> scored_best_chunks(db::Connection& c, const std::vector<float>& qv, float threshold,
                                                      const std::vector<std::string>& ids, std::size_t k) {
  auto scored = core::best_chunks_of_notes(c, qv, threshold, ids, k);
  if (!scored) return base::fail(ToolError::internal("scoped semantic: " + scored.error().to_string()));
  std::vector<BestChunk> best;
  for (auto& s : *scored) best.push_back({std::move(s.note_id), std::move(s.preview), std::move(s.heading_path)});
  return best;
}

// The best chunks of the notes nearest to the query through the vector index: locked notes,
// notes deleted since they were embedded and further chunks of a note already listed take no
// place among the k, so the nearest chunks are fetched in growing numbers until k usable notes
// are found, or the index holds nothing nearer above the threshold.
ToolResult<std::vector<BestChunk>> indexed_best_chunks(db::Connection& c, const embed::VectorIndex& index,
                                                       const std::vector<float>& qv, float threshold, std::size_t k,
                                                       const LockedIds& locked) {
  std::vector<BestChunk> best;
  std::unordered_map<std::string, std::vector<BestChunk>> by_hash;
  for (std::size_t fetch = k;; fetch *= 2) {
    const std::vector<embed::VectorHit> hits = embed::search_vector_index(index, qv, fetch, threshold);
    const std::size_t points = index.size();
    std::vector<std::string> hashes;
    for (const auto& h : hits) {
      if (!by_hash.contains(h.content_hash)) hashes.push_back(h.content_hash);
    }
    for (std::size_t start = 0; start < hashes.size(); start += 900) {
      const std::vector<std::string> batch(
          hashes.begin() + static_cast<std::ptrdiff_t>(start),
          hashes.begin() + static_cast<std::ptrdiff_t>(std::min(hashes.size(), start + 900)));
      for (const auto& h : batch) by_hash[h];
      auto rows = c.query<std::string, std::string, std::optional<std::string>, std::optional<std::string>>(
          // The chunks are found by hash first; a plain join lets the planner walk every note.
          fmt::format("SELECT c.content_hash, c.note_id, c.content_preview, c.heading_path FROM chunks c WHERE "
                      "c.content_hash IN ({}) AND c.deleted_at IS NULL AND EXISTS (SELECT 1 FROM notes n WHERE "
                      "n.id = c.note_id AND n.deleted_at IS NULL)",
                      sql_placeholders(batch.size())),
          batch);
      if (!rows) return base::fail(db_error(rows.error()));
      for (auto& [hash, note_id, preview, heading] : *rows) {
        if (locked.contains(note_id)) continue;
        by_hash[hash].push_back({std::move(note_id), preview.value_or(""), heading.value_or("")});
      }
    }
    best.clear();
    LockedIds taken;
    for (const auto& h : hits) {
      for (const auto& chunk : by_hash[h.content_hash]) {
        if (best.size() < k && taken.insert(chunk.note_id).second) best.push_back(chunk);
      }
    }
    if (best.size() >= k || hits.size() < fetch || fetch >= points) break;
  }
  return best;
}

// The notes of the chunks nearest to the query, at most k and none of them locked: through the
// vector index when it holds the stored vectors as they are now; otherwise (no index built yet,
// or a large change not yet brought in), and for a filtered search, by scoring the stored
// vectors of the candidate notes (locked ones already removed from `scope`) one by one.
ToolResult<std::vector<SearchHit>> semantic_hits(db::Connection& c, McpServer::Semantic& sem,
                                                 const std::string& query, std::size_t k,
                                                 const LockedIds& locked, const std::vector<std::string>* scope) {
  if (scope && scope->empty()) return std::vector<SearchHit>();
  const std::shared_ptr<const embed::VectorIndex> index = scope ? nullptr : sem.index.current(c);
  auto qv = embed_query(sem, query);
  if (!qv) return base::fail(qv.error());
  const float threshold = core::load_semantic_threshold(c);
  ToolResult<std::vector<BestChunk>> best;
  if (index) {
    best = indexed_best_chunks(c, *index, *qv, threshold, k, locked);
  } else if (scope) {
    best = scored_best_chunks(c, *qv, threshold, *scope, k);
  } else {
    auto live = c.query<std::string>("SELECT id FROM notes WHERE deleted_at IS NULL");
    if (!live) return base::fail(db_error(live.error()));
    std::erase_if(*live, [&](const std::string& id) { return locked.contains(id); });
    best = scored_best_chunks(c, *qv, threshold, *live, k);
  }
  if (!best) return base::fail(best.error());
  return live_semantic_hits(c, *best);
}

// Reciprocal rank fusion of the two lists; a note keeps its first hit.
std::vector<SearchHit> fuse_rankings(const std::vector<SearchHit>& keyword, const std::vector<SearchHit>& semantic) {
  std::vector<std::vector<std::string>> ids(2);
  std::unordered_map<std::string, const SearchHit*> first;
  for (int i = 0; i < 2; ++i) {
    for (const SearchHit& h : i == 0 ? keyword : semantic) {
      ids[i].push_back(h.id);
      first.try_emplace(h.id, &h);
    }
  }
  std::vector<SearchHit> out;
  for (const auto& f : core::fuse_rrf(ids)) out.push_back(*first.at(f.id));
  return out;
}

// The ids passing every filter given, or nothing when none is. Links from locked notes do not
// count towards min_links, as they do not towards a note's backlink count.
ToolResult<std::optional<std::vector<std::string>>> filter_note_ids(db::Connection& c, const SearchArgs& a,
                                                                    const LockedIds& locked) {
  std::string sql = "SELECT n.id FROM notes n WHERE n.deleted_at IS NULL";
  std::vector<db::Value> binds;
  bool any = false;
  if (a.folder) {
    std::string f = base::nfc(cleaned_path(*a.folder));
    while (!f.empty() && f.back() == '/') f.pop_back();
    while (!f.empty() && f.front() == '/') f.erase(0, 1);
    if (!f.empty()) {
      sql += " AND n.path LIKE ? ESCAPE '\\'";
      binds.emplace_back(core::escape_like(f) + "/%");
      any = true;
    }
  }
  if (a.path_prefix) {
    const std::string p(base::trim(base::nfc(cleaned_path(*a.path_prefix))));
    if (!p.empty()) {
      sql += " AND n.path LIKE ? ESCAPE '\\'";
      binds.emplace_back(core::escape_like(p) + "%");
      any = true;
    }
  }
  if (a.tag) {
    std::string_view t = base::trim(*a.tag);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    if (!t.empty()) {
      sql += " AND n.id IN (SELECT note_id FROM tags WHERE tag = ?)";
      binds.emplace_back(std::string(t));
      any = true;
    }
  }
  if (append_date_clauses(sql, binds, "n.", a.updated_since, a.updated_until, a.created_since, a.created_until)) {
    any = true;
  }
  const std::pair<const std::optional<std::int32_t>*, const char*> numbers[] = {
      {&a.min_words, " AND n.word_count >= ?"},
      {&a.max_words, " AND n.word_count <= ?"},
  };
  for (const auto& [value, clause] : numbers) {
    if (!*value) continue;
    sql += clause;
    binds.emplace_back(static_cast<std::int64_t>(**value));
    any = true;
  }
  if (a.starred_only.value_or(false)) {
    sql += " AND n.starred = 1";
    any = true;
  }
  if (!any && !a.min_links) return std::optional<std::vector<std::string>>();
  auto rows = c.query<std::string>(sql, binds);
  if (!rows) return base::fail(db_error(rows.error()));
  if (a.min_links) {
    auto counts = backlink_counts(c, *rows, locked);
    if (!counts) return base::fail(counts.error());
    std::erase_if(*rows, [&](const std::string& id) {
      const auto n = counts->find(id);
      return (n == counts->end() ? 0 : n->second) < *a.min_links;
    });
  }
  return std::optional<std::vector<std::string>>(std::move(*rows));
}

}  // namespace

ToolOutcome search_notes(const ServerRef& server, const SearchArgs& args) {
  auto pool = server_pool(*server);
  if (!pool) return base::fail(pool.error());
  const std::size_t limit = std::clamp<std::uint32_t>(args.limit.value_or(20), 1, 100);
  const std::size_t offset = args.offset.value_or(0);
  const std::string query(base::trim(args.query.value_or("")));
  std::string mode = "hybrid";
  if (args.mode) {
    const std::string m = base::ascii_lower(base::trim(*args.mode));
    if (m == "keyword" || m == "semantic") mode = m;
  }
  if (!server->semantic) mode = "keyword";
  const std::size_t k = std::min<std::size_t>(std::max<std::size_t>(5 * limit, 50), 500);

  auto conn = (*pool)->acquire();
  if (!conn) return base::fail(prefixed_error("locked_note_ids", core::VaultError(conn.error())));
  // A keyword search only reads: one read transaction serves its statements, which each would
  // otherwise take and drop the index's read lock and look at its file anew, and they all see
  // the index as it was when the first ran. A semantic search may bring the vector index up to
  // date, which writes, and keeps a statement each.
  std::optional<db::Transaction> reading;
  if (mode == "keyword") {
    auto tx = (*conn)->transaction();
    if (!tx) return base::fail(db_error(tx.error()));
    reading.emplace(std::move(*tx));
  }
  auto locked = load_locked_ids(**conn);
  if (!locked) return base::fail(locked.error());
  auto filter = filter_note_ids(**conn, args, *locked);
  if (!filter) return base::fail(filter.error());
  if (*filter) std::erase_if(**filter, [&](const std::string& id) { return locked->contains(id); });

  std::vector<SearchHit> candidates;
  if (query.empty()) {
    auto rows = (*conn)->query<std::string>("SELECT id FROM notes WHERE deleted_at IS NULL ORDER BY path");
    if (!rows) return base::fail(db_error(rows.error()));
    const LockedIds scope = *filter ? LockedIds((*filter)->begin(), (*filter)->end()) : LockedIds();
    for (auto& id : *rows) {
      if (!*filter || scope.contains(id)) candidates.push_back(SearchHit::ready(std::move(id), ""));
    }
  } else {
    const std::vector<std::string>* scope = *filter ? &**filter : nullptr;
    std::vector<SearchHit> keyword;
    if (mode != "semantic") {
      // Ranked alone and kept in rank order, the keyword list is read only as far as the page.
      const bool page_only = mode == "keyword" && (!args.sort || base::ascii_lower(*args.sort) == "relevance");
      auto hits = fulltext_hits(**conn, query, page_only ? std::min(k, offset + limit) : k, *locked, scope);
      if (!hits) return base::fail(hits.error());
      if (!hits->empty() && !scope) {
        // The unscoped statement keeps only alive notes.
        for (const auto& h : *hits) keyword.push_back({h.id, "", SearchHit::Snippet::FirstPreview, ""});
      } else if (scope) {
        auto live = live_fulltext_hits(**conn, *hits);
        if (!live) return base::fail(live.error());
        keyword = std::move(*live);
      } else {
        auto fallback = substring_fallback(**conn, **pool, query, k, *locked);
        if (!fallback) return base::fail(fallback.error());
        keyword = std::move(*fallback);
      }
    }
    std::vector<SearchHit> semantic;
    if (mode != "keyword") {
      auto hits = semantic_hits(**conn, *server->semantic, query, k, *locked, scope);
      if (!hits) return base::fail(hits.error());
      semantic = std::move(*hits);
    }
    candidates = mode == "keyword" ? std::move(keyword) : mode == "semantic" ? std::move(semantic)
                                                                           : fuse_rankings(keyword, semantic);
  }
  std::erase_if(candidates, [&](const SearchHit& h) { return locked->contains(h.id); });

  const std::string sort = args.sort ? base::ascii_lower(*args.sort) : query.empty() ? "updated_desc" : "relevance";
  using Key = std::function<bool(const NoteMeta&, const NoteMeta&)>;
  const std::unordered_map<std::string, Key> orders = {
      {"title", [](const NoteMeta& a, const NoteMeta& b) { return a.title < b.title; }},
      {"words_desc", [](const NoteMeta& a, const NoteMeta& b) { return a.word_count > b.word_count; }},
      {"updated_asc", [](const NoteMeta& a, const NoteMeta& b) { return a.updated_at < b.updated_at; }},
      {"updated_desc", [](const NoteMeta& a, const NoteMeta& b) { return a.updated_at > b.updated_at; }},
      {"created_asc", [](const NoteMeta& a, const NoteMeta& b) { return a.created_at < b.created_at; }},
      {"created_desc", [](const NoteMeta& a, const NoteMeta& b) { return a.created_at > b.created_at; }},
  };
  const auto order = orders.find(sort);
  // The page shown is the candidates from `offset` on; a candidate without a summary (deleted
  // meanwhile) keeps its place and shows nothing. Sorted by a summary's field, every candidate
  // needs its summary; in ranking order, only the page's do.
  const std::size_t first = std::min(offset, candidates.size());
  const std::size_t last = std::min(candidates.size(), offset + limit);
  const bool sorted = order != orders.end();
  std::vector<std::string> ids;
  for (std::size_t i = sorted ? 0 : first; i < (sorted ? candidates.size() : last); ++i) ids.push_back(candidates[i].id);
  // In ranking order the summaries are the page's, and the previews shown come with them.
  std::unordered_map<std::string, std::string> previews;
  auto metas = load_note_summaries(**conn, ids, *locked, sorted ? nullptr : &previews);
  if (!metas) return base::fail(metas.error());
  if (sorted) {
    std::stable_sort(candidates.begin(), candidates.end(), [&](const SearchHit& a, const SearchHit& b) {
      auto ma = metas->find(a.id);
      auto mb = metas->find(b.id);
      return ma != metas->end() && mb != metas->end() && order->second(ma->second, mb->second);
    });
  }
  std::vector<SearchHit*> shown;
  for (std::size_t i = first; i < last; ++i) {
    if (metas->contains(candidates[i].id)) shown.push_back(&candidates[i]);
  }
  if (!sorted) {
    for (SearchHit* h : shown) {
      if (h->source != SearchHit::Snippet::FirstPreview) continue;
      h->snippet = previews[h->id];
      h->source = SearchHit::Snippet::Ready;
    }
  }
  if (auto filled = fill_snippets(**conn, shown); !filled) return base::fail(filled.error());
  // {"mode","sort","count","results"}, written as text: the page's note objects are not built
  // as values first only to be serialised.
  std::string text = "{\"mode\":";
  append_json_string(text, query.empty() ? "filter" : mode);
  text += ",\"sort\":";
  append_json_string(text, sort);
  text += fmt::format(",\"count\":{},\"results\":[", shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i) text += ',';
    append_note_json(text, metas->at(shown[i]->id), shown[i]->snippet);
  }
  text += "]}";
  return text_result(std::move(text));
}

}  // namespace velloran::mcp
