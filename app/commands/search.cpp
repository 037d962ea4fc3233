// Search commands: hybrid search. Related notes are in note_organize.cpp.
#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "app/commands/commands.h"
#include "app/commands/helpers.h"
#include "app/commands/query_scope.h"
#include "base/log.h"
#include "base/unicode.h"
#include "core/embed_index.h"
#include "core/fts.h"
#include "core/keyword.h"
#include "core/notes.h"
#include "core/rank_fusion.h"
#include "embed/vector_index.h"
#include "query/query.h"
#include "shell/runtime.h"

namespace velloran::app::commands {

namespace {

constexpr const char* kTarget = "velloran_lib::commands";

// Database failures reach the front end as the core error's "Sql" kind ("sqlite error: {}").
IpcError sql_error(const core::db::SqlError& e) { return ipc_error_from_vault_error(e); }

// Absent: 50; below 2: 1; above 200: 200.
std::size_t result_limit(std::optional<std::int32_t> limit) {
  if (!limit) return 50;
  return static_cast<std::size_t>(std::clamp<std::int32_t>(*limit, 1, 200));
}

// What each retrieval may return: three times the result limit, 30 to 300.
std::size_t candidate_pool_size(std::size_t limit) { return std::clamp<std::size_t>(3 * limit, 30, 300); }

std::string display_title(const core::NoteSummary& s) {
  return s.title.empty() ? core::note_title_from_path(s.path) : s.title;
}

SearchResult search_result(const core::NoteSummary& s, std::string snippet, float score) {
  return SearchResult{s.id, s.path, display_title(s), std::move(snippet), score, static_cast<double>(s.updated_at)};
}

std::vector<query::QueryNote> query_notes_of(const std::vector<core::NoteSummary>& summaries) {
  std::vector<query::QueryNote> notes;
  notes.reserve(summaries.size());
  for (const auto& s : summaries) notes.push_back(query_note_from_summary(s));
  return notes;
}

// ---- keyword retrieval ----

struct KeywordList {
  std::vector<std::string> ids;                            // best first
  std::unordered_map<std::string, std::string> snippets;  // substring hits only
};

// Full-text hits, else the notes holding the words as substrings, each with its snippet. With a
// scope, only its notes count, also before the substring hits are cut to `k`.
base::Result<KeywordList, IpcError> keyword_list(const core::db::Pool& pool, const std::string& text,
                                                 const std::vector<std::string>* scope, std::size_t k) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(sql_error(conn.error()));
  auto hits = scope ? core::match_fulltext_scoped(**conn, text, *scope, k) : core::match_fulltext(**conn, text, k);
  if (!hits) return base::fail(sql_error(hits.error()));
  KeywordList list;
  for (auto& h : *hits) list.ids.push_back(std::move(h.note_id));
  if (!list.ids.empty()) return list;

  std::unordered_set<std::string> in_scope;
  if (scope) in_scope.insert(scope->begin(), scope->end());
  core::NoteFilter keep;
  if (scope) keep = [&](const std::string& id) { return in_scope.contains(id); };
  auto like = core::like_fallback(**conn, text, k, keep, &pool);
  if (!like) return base::fail(sql_error(like.error()));
  for (auto& h : *like) {
    list.snippets.emplace(h.note_id, std::move(h.snippet));
    list.ids.push_back(std::move(h.note_id));
  }
  return list;
}

// ---- vector retrieval ----

struct VectorCandidate {
  std::string note_id;
  std::string preview;  // of the note's best matching chunk
};

// The query vector of the search text, embedded on the blocking-task pool (the model's lock may
// be held by the embed worker meanwhile). Nothing when the model fails (logged with `failure`)
// or the task fails.
std::optional<std::vector<float>> embed_search_text(EmbedEngine& engine, const std::string& text, const char* failure) {
  auto task = shell::async_runtime().spawn_blocking([&engine, text] { return embed_query(engine, text, true); });
  auto joined = task.join();
  if (!joined) return std::nullopt;
  if (!*joined) {
    base::log::warn(kTarget, failure, {{"error", joined->error().to_string()}});
    return std::nullopt;
  }
  if ((*joined)->empty()) return std::nullopt;
  return std::move((*joined)->front());
}

std::vector<VectorCandidate> candidates_of(std::vector<core::ScoredChunk> best) {
  std::vector<VectorCandidate> out;
  out.reserve(best.size());
  for (auto& b : best) out.push_back({std::move(b.note_id), std::move(b.preview)});
  return out;
}

// The notes of the index's nearest chunks, best first: for each hit every alive chunk with its
// content, each note once (so the list may be longer than k).
base::Result<std::vector<VectorCandidate>, core::db::SqlError> resolve_hits(core::db::Connection& conn,
                                                                           const std::vector<embed::VectorHit>& hits) {
  std::vector<VectorCandidate> out;
  if (hits.empty()) return out;
  std::vector<std::string> hashes;
  hashes.reserve(hits.size());
  for (const auto& h : hits) hashes.push_back(h.content_hash);
  auto rows = conn.query<std::string, std::string, std::optional<std::string>>(
      fmt::format("SELECT content_hash, note_id, content_preview FROM chunks WHERE content_hash IN ({}) AND "
                  "deleted_at IS NULL",
                  core::db::placeholders(hashes.size())),
      hashes);
  if (!rows) return base::fail(rows.error());
  std::unordered_map<std::string, std::vector<VectorCandidate>> by_hash;
  for (auto& [hash, note_id, preview] : *rows) by_hash[hash].push_back({std::move(note_id), preview.value_or("")});
  std::unordered_set<std::string> listed;
  for (const auto& h : hits) {
    auto it = by_hash.find(h.content_hash);
    if (it == by_hash.end()) continue;
    for (const auto& c : it->second) {
      if (listed.insert(c.note_id).second) out.push_back(c);
    }
  }
  return out;
}

// Semantic candidates over the whole vault: through the kept vector index; while no index fits
// the stored vectors yet (it is being built in the background), by comparing the query with the
// stored vectors of every alive note, so that no search waits for a build.
std::vector<VectorCandidate> indexed_vector_hits(EmbedEngine& engine, const core::db::Pool& pool,
                                                 const std::string& text, std::size_t k) {
  if (!engine.model_dir) return {};
  {
    auto conn = pool.acquire();
    if (!conn) return {};
    auto fingerprint = core::active_fingerprint(**conn);
    if (!fingerprint || fingerprint->count <= 0) return {};
  }
  const auto query = embed_search_text(engine, text, "vector search: query embed failed");
  if (!query) return {};
  auto conn = pool.acquire();
  if (!conn) return {};
  const float threshold = core::load_semantic_threshold(**conn);
  if (const auto index = cached_index(engine, pool, **conn)) {
    const std::vector<embed::VectorHit> hits = embed::search_vector_index(*index, *query, k, threshold);
    auto resolved = resolve_hits(**conn, hits);
    if (!resolved) {
      base::log::warn(kTarget, "vector search: chunk resolve failed", {{"error", resolved.error().to_string()}});
      return {};
    }
    return std::move(*resolved);
  }
  auto alive = (*conn)->query<std::string>("SELECT id FROM notes WHERE deleted_at IS NULL");
  if (!alive) {
    base::log::warn(kTarget, "vector search: load vectors failed", {{"error", core::VaultError(alive.error()).to_string()}});
    return {};
  }
  auto best = core::best_chunks_of_notes(**conn, *query, threshold, *alive, k);
  if (!best) {
    base::log::warn(kTarget, "vector search: load vectors failed", {{"error", core::VaultError(best.error()).to_string()}});
    return {};
  }
  return candidates_of(std::move(*best));
}

// Semantic candidates among the scope's notes: the query against every stored vector of theirs.
std::vector<VectorCandidate> scoped_vector_hits(EmbedEngine& engine, const core::db::Pool& pool, const std::string& text,
                                                const std::vector<std::string>& ids, std::size_t k) {
  if (ids.empty() || !engine.model_dir) return {};
  const auto query = embed_search_text(engine, text, "scoped vector search: query embed failed");
  if (!query) return {};
  auto conn = pool.acquire();
  if (!conn) return {};
  const float threshold = core::load_semantic_threshold(**conn);
  auto best = core::best_chunks_of_notes(**conn, *query, threshold, ids, k);
  if (!best) {
    base::log::warn(kTarget, "scoped vector search failed", {{"error", core::VaultError(best.error()).to_string()}});
    return {};
  }
  return candidates_of(std::move(*best));
}

// ---- the command ----

// A query of filters, sort and limit only: the matching notes in the query's order, newest
// first without a sort; the query's limit cuts first, the command's after it.
Reply listing(const core::db::Pool& pool, const query::Query& rest, std::size_t limit) {
  auto summaries = summaries_for_filters(pool, rest.filters);
  if (!summaries) return base::fail(ipc_error_from_vault_error(summaries.error()));
  std::unordered_map<std::string, const core::NoteSummary*> by_id;
  for (const auto& s : *summaries) by_id.emplace(s.id, &s);
  std::vector<SearchResult> results;
  for (const auto& n : query::apply_query(rest, query_notes_of(*summaries))) {
    if (results.size() >= limit) break;
    const core::NoteSummary& s = *by_id.at(n.id);
    results.push_back(search_result(s, s.excerpt, 0.0f));
  }
  return ok(results);
}

// `semantic` false leaves the vector side out: the keyword ranking alone, as without a model.
Reply hybrid_search(AppState& state, EmbedEngine& engine, const std::string& line, std::optional<std::int32_t> limit_arg,
                    bool semantic) {
  auto vault = open_vault_handle(state);
  if (!vault) return base::fail(std::move(vault.error()));
  const core::db::Pool& pool = vault->pool;
  const std::string_view trimmed = base::trim(line);
  if (trimmed.empty()) return ok(std::vector<SearchResult>());
  const std::size_t limit = result_limit(limit_arg);

  auto parsed = query::parse_query(trimmed);
  if (!parsed) return base::fail(IpcError{"QuerySyntax", std::move(parsed.error()), false});
  auto [free_text, rest] = query::split_query(std::move(*parsed));
  const bool structured = !rest.filters.empty() || rest.sort || rest.limit;
  const std::string text(base::trim(free_text));
  if (text.empty()) return structured ? listing(pool, rest, limit) : ok(std::vector<SearchResult>());
  const std::size_t k = candidate_pool_size(limit);

  std::optional<std::vector<std::string>> scope;
  if (!rest.filters.empty()) {
    auto summaries = summaries_for_filters(pool, rest.filters);
    if (!summaries) return base::fail(ipc_error_from_vault_error(summaries.error()));
    query::Query filters_only;
    filters_only.filters = rest.filters;
    scope.emplace();
    for (const auto& n : query::apply_query(filters_only, query_notes_of(*summaries))) scope->push_back(n.id);
  }

  auto keyword = keyword_list(pool, text, scope ? &*scope : nullptr, k);
  if (!keyword) return base::fail(std::move(keyword.error()));
  const std::vector<VectorCandidate> vector =
      !semantic ? std::vector<VectorCandidate>()
      : scope   ? scoped_vector_hits(engine, pool, text, *scope, k)
                : indexed_vector_hits(engine, pool, text, k);

  std::vector<std::vector<std::string>> lists(2);
  lists[0] = keyword->ids;
  std::unordered_map<std::string, std::string> previews;
  for (const auto& c : vector) {
    lists[1].push_back(c.note_id);
    previews.try_emplace(c.note_id, c.preview);
  }
  const std::vector<core::FusedId> fused = core::fuse_rrf(lists);
  if (fused.empty()) return ok(std::vector<SearchResult>());

  std::vector<std::string> fused_ids;
  std::unordered_map<std::string, double> scores;
  for (const auto& f : fused) {
    fused_ids.push_back(f.id);
    scores.emplace(f.id, f.score);
  }
  // Without a query's filters and sort, only the first `limit` ids are shown: only theirs are read.
  const std::span<const std::string> wanted(fused_ids.data(), structured ? fused_ids.size()
                                                                         : std::min(limit, fused_ids.size()));
  auto summaries = core::note_summaries_by_ids(pool, wanted);
  if (!summaries) return base::fail(ipc_error_from_vault_error(summaries.error()));
  std::unordered_map<std::string, const core::NoteSummary*> by_id;
  for (const auto& s : *summaries) by_id.emplace(s.id, &s);

  std::vector<std::string> final_ids;
  if (structured) {
    std::vector<query::QueryNote> notes;
    for (const auto& id : fused_ids) {
      if (auto it = by_id.find(id); it != by_id.end()) notes.push_back(query_note_from_summary(*it->second));
    }
    for (auto& n : query::apply_query(rest, std::move(notes))) final_ids.push_back(std::move(n.id));
  } else {
    final_ids = std::move(fused_ids);
  }

  // Snippets: a substring hit's own, else the vector hit's chunk preview, else the note's first
  // chunk preview, read for all such shown notes at once.
  const std::size_t shown = std::min(final_ids.size(), limit);
  std::vector<std::string> need_preview;
  for (std::size_t i = 0; i < shown; ++i) {
    const std::string& id = final_ids[i];
    if (by_id.contains(id) && !keyword->snippets.contains(id) && !previews.contains(id)) need_preview.push_back(id);
  }
  std::unordered_map<std::string, std::string> first_previews;
  if (!need_preview.empty()) {
    if (auto c = pool.acquire()) {
      if (auto read = core::first_chunk_previews(**c, need_preview)) first_previews = std::move(*read);
    }
  }
  std::vector<SearchResult> results;
  for (std::size_t i = 0; i < shown; ++i) {
    const std::string& id = final_ids[i];
    auto it = by_id.find(id);
    if (it == by_id.end()) continue;  // deleted meanwhile; still counts toward the limit
    std::string snippet;
    if (auto s = keyword->snippets.find(id); s != keyword->snippets.end()) {
      snippet = s->second;
    } else if (auto p = previews.find(id); p != previews.end()) {
      snippet = p->second;
    } else if (auto f = first_previews.find(id); f != first_previews.end()) {
      snippet = f->second;
    }
    results.push_back(search_result(*it->second, std::move(snippet), static_cast<float>(scores.at(id))));
  }
  return ok(results);
}

}  // namespace

// "mode": "keyword" answers from the keyword side alone (the front end shows it while the
// slower "hybrid" search, also the default, is still on its way).
Reply search_notes(CommandCall& call) {
  const auto line = call.arg<std::string>("query");
  const auto limit = call.arg<std::optional<std::int32_t>>("limit");
  const auto mode = call.arg<std::optional<std::string>>("mode");
  base::log::Span span("search_notes", {{"query", line},
                                        {"limit", limit ? fmt::format("{}", *limit) : "none"},
                                        {"mode", mode.value_or("none")}});
  if (mode && *mode != "keyword" && *mode != "hybrid") {
    return base::fail(
        IpcError{"InvalidArg", fmt::format("unknown search mode '{}': expected 'keyword' or 'hybrid'", *mode), false});
  }
  return hybrid_search(call.state(), call.engine(), line, limit, mode != "keyword");
}

}  // namespace velloran::app::commands
