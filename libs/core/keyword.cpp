#include "core/keyword.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode.h"
#include "core/fts.h"
#include "core/note_path.h"
#include "core/notes.h"

namespace velloran::core {

namespace {

// Bytes of context on each side of the match.
constexpr std::size_t kContext = 40;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string keyword_snippet(std::string_view text, std::string_view search) {
  // The match is found in lower-cased copies and its offset applied to the text itself; where
  // lower-casing changes byte lengths before the match, the window shifts by the difference.
  const std::string lower_text = base::to_lower(text);
  const std::string lower_search = base::to_lower(search);
  std::size_t match = lower_text.find(lower_search);
  if (match == std::string::npos) match = 0;

  const std::size_t start = base::floor_char_boundary(text, match > kContext ? match - kContext : 0);
  std::size_t end = std::min(match + search.size() + kContext, text.size());
  while (end < text.size() && is_continuation(text[end])) ++end;

  std::string piece(text.substr(start, end - start));
  std::replace(piece.begin(), piece.end(), '\n', ' ');

  std::string out;
  if (start > 0) out.append(kEllipsis);
  out.append(base::trim(piece));
  if (end < text.size()) out.append(kEllipsis);
  return out;
}

}  // namespace velloran::core

// ---- substring search ----

namespace velloran::core {

namespace {

constexpr std::string_view kSnippetText =
    "SELECT ce.text FROM chunks c JOIN chunk_embeddings ce ON ce.content_hash = c.content_hash WHERE c.note_id = ? AND "
    "c.deleted_at IS NULL AND ce.text LIKE ? ESCAPE '\\' LIMIT 1";

std::string like_pattern(std::string_view word) { return "%" + escape_like(word) + "%"; }

}  // namespace

std::vector<std::string> search_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size()) {
      const auto d = base::decode_utf8(text, pos);
      if (!base::is_white_space(d.code_point)) break;
      pos += d.length;
    }
    std::size_t end = pos;
    while (end < text.size()) {
      const auto d = base::decode_utf8(text, end);
      if (base::is_white_space(d.code_point)) break;
      end += d.length;
    }
    if (end > pos) words.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

std::vector<std::string> term_variants(std::string_view word) {
  std::vector<std::string> variants{base::nfc(word)};
  if (std::string d = base::nfd(word); d != variants[0]) variants.push_back(std::move(d));
  return variants;
}

namespace {

// The placeholders ?1..?n of the patterns, each tested against `column`: one "column LIKE ?i"
// per pattern joined with `glue`.
std::string like_each(std::string_view column, std::size_t n, std::string_view glue) {
  std::string out;
  for (std::size_t i = 1; i <= n; ++i) out += fmt::format("{}{} LIKE ?{} ESCAPE '\\'", i == 1 ? "" : glue, column, i);
  return out;
}

// Which patterns matched: the columns from `first` on of a row that tests each pattern.
db::SqlResult<std::vector<bool>> matched_columns(const db::Row& row, int first, std::size_t n) {
  std::vector<bool> matched(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto m = row.get<std::optional<std::int64_t>>(first + static_cast<int>(i));
    if (!m) return base::fail(m.error());
    matched[i] = m->value_or(0) != 0;
  }
  return matched;
}

// Scans at most this many threads wide, each on its own connection.
constexpr std::size_t kScanThreads = 4;

// The notes whose full-text body holds any of the patterns, found by scanning the bodies (no
// vector shares their pages, unlike the chunk texts) in row-id ranges side by side: on `conn`,
// and on such further connections of `helpers` as are free right now.
db::SqlResult<std::unordered_set<std::string>> notes_with_bodies_like(db::Connection& conn, const db::Pool* helpers,
                                                                      const std::vector<std::string>& patterns) {
  std::unordered_set<std::string> out;
  auto top = conn.query_one<std::optional<std::int64_t>>("SELECT MAX(rowid) FROM notes_fts_map");
  if (!top) return base::fail(top.error());
  if (!*top) return out;
  const std::string sql = fmt::format(
      "SELECT m.note_id FROM notes_fts f JOIN notes_fts_map m ON m.rowid = f.rowid WHERE f.rowid BETWEEN ?{} AND ?{} "
      "AND ({})",
      patterns.size() + 1, patterns.size() + 2, like_each("f.body", patterns.size(), " OR "));
  const std::size_t threads =
      helpers ? std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kScanThreads) : std::size_t{1};
  const std::int64_t step = **top / static_cast<std::int64_t>(threads) + 1;
  std::vector<std::vector<std::string>> found(threads);
  std::vector<db::SqlResult<void>> results(threads);
  const auto scan = [&](db::Connection& c, std::size_t part) {
    // Mapped, the scan reads its pages in place instead of copying each: several times faster;
    // the map goes with the scope, so the bodies stay no longer resident than the scan.
    const db::MemoryMapScope mapped(c, true);
    const std::int64_t from = static_cast<std::int64_t>(part) * step;
    results[part] = c.for_each_row(
        sql,
        [&](const db::Row& row) -> db::SqlResult<void> {
          auto id = row.get<std::string>(0);
          if (!id) return base::fail(id.error());
          found[part].push_back(std::move(*id));
          return {};
        },
        patterns, from, from + step - 1);
  };
  {
    std::vector<std::jthread> running;
    std::vector<std::size_t> mine{0};
    for (std::size_t part = 1; part < threads; ++part) {
      auto helper = helpers->try_acquire();
      if (helper && *helper) {
        running.emplace_back([&scan, part, c = std::move(**helper)]() mutable { scan(*c, part); });
      } else {
        mine.push_back(part);
      }
    }
    for (std::size_t part : mine) scan(conn, part);
  }
  for (std::size_t part = 0; part < threads; ++part) {
    if (!results[part]) return base::fail(results[part].error());
    for (auto& id : found[part]) out.insert(std::move(id));
  }
  return out;
}

struct Candidate {
  std::string id;
  std::int64_t updated_at = 0;
  std::string path;
};

}  // namespace

db::SqlResult<std::vector<LikeHit>> like_fallback(db::Connection& conn, std::string_view search, std::size_t limit,
                                                  const NoteFilter& keep, const db::Pool* helpers) {
  std::vector<LikeHit> hits;
  const std::vector<std::string> words = search_words(search);
  if (words.empty() || limit == 0) return hits;

  // Every form of every word as a pattern, with the word it stands for.
  std::vector<std::string> patterns;
  std::vector<std::size_t> word_of;
  // Where the full-text rows tell which notes' chunk texts may hold a form: a scan of the bodies
  // for it, or a search of the index for its CJK runs. A form that lies inside a stop word gets
  // neither, and then every note may hold it.
  std::vector<std::string> body_patterns, run_queries;
  bool rows_tell = true;
  for (std::size_t w = 0; w < words.size(); ++w) {
    for (const auto& variant : term_variants(words[w])) {
      patterns.push_back(like_pattern(variant));
      word_of.push_back(w);
      if (prepared_text_keeps(variant)) {
        body_patterns.push_back(patterns.back());
      } else if (std::string runs = fts_query_of_runs(variant); !runs.empty()) {
        run_queries.push_back(std::move(runs));
      } else {
        rows_tell = false;
      }
    }
  }
  // The words each note holds.
  std::unordered_map<std::string, std::vector<bool>> held;
  const auto hold = [&](const std::string& id, const std::vector<bool>& matched) {
    auto& mine = held.try_emplace(id, words.size(), false).first->second;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      if (matched[i]) mine[word_of[i]] = true;
    }
  };
  const auto holds_all = [&](const std::string& id) {
    auto it = held.find(id);
    return it != held.end() && std::all_of(it->second.begin(), it->second.end(), [](bool b) { return b; });
  };

  // Titles and paths: one pass over the notes, a column per pattern saying which matched.
  std::string note_columns;
  for (std::size_t i = 1; i <= patterns.size(); ++i) {
    note_columns += fmt::format(", (title LIKE ?{0} ESCAPE '\\' OR path LIKE ?{0} ESCAPE '\\')", i);
  }
  std::unordered_set<std::string> named;
  auto by_note = conn.for_each_row(
      fmt::format("SELECT id{} FROM notes WHERE +deleted_at IS NULL AND ({} OR {})", note_columns,
                  like_each("title", patterns.size(), " OR "), like_each("path", patterns.size(), " OR ")),
      [&](const db::Row& row) -> db::SqlResult<void> {
        auto id = row.get<std::string>(0);
        if (!id) return base::fail(id.error());
        auto matched = matched_columns(row, 1, patterns.size());
        if (!matched) return base::fail(matched.error());
        if (!keep || keep(*id)) {
          hold(*id, *matched);
          named.insert(std::move(*id));
        }
        return {};
      },
      patterns);
  if (!by_note) return base::fail(by_note.error());

  // The notes whose chunk texts may hold a word: those the full-text rows point to, when they
  // tell for every form; else every alive note. Newest first.
  std::vector<Candidate> candidates;
  const auto read_candidates = [&](const std::string& where, std::span<const std::string> ids) {
    return conn.for_each_row(
        fmt::format("SELECT id, COALESCE(updated_at, 0), path FROM notes WHERE {}", where),
        [&](const db::Row& row) -> db::SqlResult<void> {
          auto v = row.read<std::string, std::int64_t, std::string>();
          if (!v) return base::fail(v.error());
          auto& [id, updated, path] = *v;
          if (!keep || keep(id)) candidates.push_back({std::move(id), updated, std::move(path)});
          return {};
        },
        ids);
  };
  if (rows_tell) {
    std::unordered_set<std::string> maybe = named;
    if (!body_patterns.empty()) {
      auto bodies = notes_with_bodies_like(conn, helpers, body_patterns);
      if (!bodies) return base::fail(bodies.error());
      maybe.insert(bodies->begin(), bodies->end());
    }
    for (const auto& runs : run_queries) {
      auto found = conn.query<std::string>(
          "SELECT m.note_id FROM notes_fts f JOIN notes_fts_map m ON m.rowid = f.rowid WHERE notes_fts MATCH ?", runs);
      if (!found) return base::fail(found.error());
      maybe.insert(found->begin(), found->end());
    }
    const std::vector<std::string> ids(maybe.begin(), maybe.end());
    auto read = db::for_each_in_batch<std::string>(
        ids,
        [&](std::span<const std::string> piece) -> db::SqlResult<void> {
          return read_candidates(alive_notes_with_ids("", piece.size()), piece);
        },
        kSearchIdsPerStatement);
    if (!read) return base::fail(read.error());
    // A batch pads its list by repeating the last id.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.id < b.id; });
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [](const Candidate& a, const Candidate& b) { return a.id == b.id; }),
                     candidates.end());
  } else {
    auto read = read_candidates("deleted_at IS NULL", {});
    if (!read) return base::fail(read.error());
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.updated_at != b.updated_at ? a.updated_at > b.updated_at : a.path < b.path;
  });

  // Their chunk texts, newest notes first, until `limit` notes hold every word: the notes not
  // read yet are older and hold no more words, so none of them could rank above those.
  const std::string text_sql = fmt::format(
      "SELECT c.note_id, {} FROM chunks c JOIN chunk_embeddings e ON e.content_hash = c.content_hash WHERE "
      "c.deleted_at IS NULL AND c.note_id IN ({{}}) AND ({})",
      like_each("e.text", patterns.size(), ", "), like_each("e.text", patterns.size(), " OR "));
  std::size_t read_up_to = 0;
  std::size_t full = 0;
  for (std::size_t batch = std::max<std::size_t>(limit, 64); read_up_to < candidates.size() && full < limit;
       batch = std::min(batch * 2, kSearchIdsPerStatement)) {
    const std::size_t end = std::min(candidates.size(), read_up_to + batch);
    std::vector<std::string> ids;
    for (std::size_t i = read_up_to; i < end; ++i) ids.push_back(candidates[i].id);
    auto texts = conn.for_each_row(
        fmt::format(fmt::runtime(text_sql), db::placeholders(ids.size())),
        [&](const db::Row& row) -> db::SqlResult<void> {
          auto id = row.get<std::string>(0);
          if (!id) return base::fail(id.error());
          auto matched = matched_columns(row, 1, patterns.size());
          if (!matched) return base::fail(matched.error());
          hold(*id, *matched);
          return {};
        },
        patterns, ids);
    if (!texts) return base::fail(texts.error());
    for (std::size_t i = read_up_to; i < end; ++i) full += holds_all(candidates[i].id) ? 1 : 0;
    read_up_to = end;
  }

  // The notes read that hold a word, as hits: most words first, then newest (ties in the order
  // read).
  std::vector<std::string> counted;
  std::unordered_map<std::string, std::uint32_t> counts;
  for (std::size_t i = 0; i < read_up_to; ++i) {
    auto it = held.find(candidates[i].id);
    if (it == held.end()) continue;
    const auto n = static_cast<std::uint32_t>(std::count(it->second.begin(), it->second.end(), true));
    if (n == 0) continue;
    counts[candidates[i].id] = n;
    counted.push_back(candidates[i].id);
  }
  if (counted.empty()) return hits;
  std::stable_sort(counted.begin(), counted.end(),
                   [&](const std::string& a, const std::string& b) { return counts.at(a) > counts.at(b); });
  if (counted.size() > limit) counted.resize(limit);

  std::unordered_map<std::string, LikeHit> rows;
  auto read = db::for_each_in_batch<std::string>(
      counted,
      [&](std::span<const std::string> piece) -> db::SqlResult<void> {
        auto found = conn.query<std::string, std::string, std::optional<std::string>, std::optional<std::int64_t>>(
            fmt::format("SELECT id, path, title, updated_at FROM notes WHERE {}", alive_notes_with_ids("", piece.size())),
            piece);
        if (!found) return base::fail(found.error());
        for (auto& [id, path, title, updated] : *found) {
          LikeHit hit;
          hit.title = title && !title->empty() ? std::move(*title) : note_title_from_path(path);
          hit.match_count = counts.at(id);
          hit.updated_at = updated.value_or(0);
          hit.note_id = id;
          hit.path = std::move(path);
          rows.insert_or_assign(std::move(id), std::move(hit));
        }
        return {};
      },
      kSearchIdsPerStatement);
  if (!read) return base::fail(read.error());
  for (const auto& id : counted) {
    auto it = rows.find(id);
    if (it == rows.end()) continue;  // deleted meanwhile
    hits.push_back(std::move(it->second));
    // Snippets for the hits kept only: a common word can match most of the vault.
    hits.back().snippet = like_hit_snippet(conn, hits.back().note_id, words);
  }
  return hits;
}

std::string like_hit_snippet(db::Connection& conn, const std::string& note_id, const std::vector<std::string>& words) {
  for (const auto& word : words) {
    for (const auto& variant : term_variants(word)) {
      auto text = conn.query_optional<std::optional<std::string>>(kSnippetText, note_id, like_pattern(variant));
      if (text && *text && **text) return keyword_snippet(***text, variant);
    }
  }
  return first_chunk_preview(conn, note_id);
}

std::string first_chunk_preview(db::Connection& conn, const std::string& note_id) {
  auto preview = conn.query_optional<std::optional<std::string>>(
      "SELECT content_preview FROM chunks WHERE note_id = ? AND deleted_at IS NULL ORDER BY chunk_idx LIMIT 1", note_id);
  if (!preview || !*preview || !**preview) return {};
  return std::move(***preview);
}

db::SqlResult<std::unordered_map<std::string, std::string>> first_chunk_previews(db::Connection& conn,
                                                                                 std::span<const std::string> ids) {
  std::unordered_map<std::string, std::string> out;
  auto read = db::for_each_in_batch<std::string>(
      ids,
      [&](std::span<const std::string> piece) -> db::SqlResult<void> {
        // The bare preview column is taken from the row holding the lowest index.
        return conn.for_each_row(
            fmt::format("SELECT note_id, content_preview, MIN(chunk_idx) FROM chunks WHERE note_id IN ({}) AND "
                        "deleted_at IS NULL GROUP BY note_id",
                        db::placeholders(piece.size())),
            [&](const db::Row& row) -> db::SqlResult<void> {
              auto v = row.read<std::string, std::optional<std::string>, std::int64_t>();
              if (!v) return base::fail(v.error());
              auto& [id, preview, idx] = *v;
              out.insert_or_assign(std::move(id), preview.value_or(""));
              return {};
            },
            piece);
      },
      kSearchIdsPerStatement);
  if (!read) return base::fail(read.error());
  return out;
}

}  // namespace velloran::core
