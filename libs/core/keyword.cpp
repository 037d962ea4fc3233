#include "core/keyword.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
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

db::SqlResult<std::vector<LikeHit>> like_fallback(db::Connection& conn, std::string_view search, std::size_t limit,
                                                  const NoteFilter& keep) {
  std::vector<LikeHit> hits;
  const std::vector<std::string> words = search_words(search);
  if (words.empty() || limit == 0) return hits;

  // Every form of every word as a pattern, with the word it stands for.
  std::vector<std::string> patterns;
  std::vector<std::size_t> word_of;
  for (std::size_t w = 0; w < words.size(); ++w) {
    for (const auto& variant : term_variants(words[w])) {
      patterns.push_back(like_pattern(variant));
      word_of.push_back(w);
    }
  }
  // The words each note holds, each note in the order first met.
  std::unordered_map<std::string, std::vector<bool>> held;
  std::vector<std::string> counted;
  const auto hold = [&](const std::string& id, const std::vector<bool>& matched) {
    auto [it, added] = held.try_emplace(id, words.size(), false);
    if (added) counted.push_back(id);
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      if (matched[i]) it->second[word_of[i]] = true;
    }
  };

  // One pass over the notes and one over the chunk texts, each matching every pattern at once
  // (a column per pattern says which matched); only the texts found are then traced to their
  // alive chunks and notes. Going from every note to its chunks and their texts instead spends
  // most of the time on index lookups, not on the match.
  std::string note_columns, note_any, text_columns, text_any;
  for (std::size_t i = 1; i <= patterns.size(); ++i) {
    const std::string note_match = fmt::format("(title LIKE ?{0} ESCAPE '\\' OR path LIKE ?{0} ESCAPE '\\')", i);
    const std::string text_match = fmt::format("text LIKE ?{} ESCAPE '\\'", i);
    note_columns += ", " + note_match;
    text_columns += ", " + text_match;
    note_any += (i == 1 ? "" : " OR ") + note_match;
    text_any += (i == 1 ? "" : " OR ") + text_match;
  }
  // Runs a statement whose first column is a key (a note id, a content hash) and whose others
  // say which patterns matched, handing each row's key and matches to `take`.
  const auto for_each_match = [&](const std::string& sql, const auto& take) {
    return conn.for_each_row(
        sql,
        [&](const db::Row& row) -> db::SqlResult<void> {
          auto key = row.get<std::string>(0);
          if (!key) return base::fail(key.error());
          std::vector<bool> matched(patterns.size());
          for (std::size_t i = 0; i < patterns.size(); ++i) {
            auto m = row.get<std::optional<std::int64_t>>(static_cast<int>(i) + 1);
            if (!m) return base::fail(m.error());
            matched[i] = m->value_or(0) != 0;
          }
          take(std::move(*key), std::move(matched));
          return {};
        },
        patterns);
  };
  auto by_note = for_each_match(
      fmt::format("SELECT id{} FROM notes WHERE +deleted_at IS NULL AND ({})", note_columns, note_any),
      [&](std::string id, std::vector<bool> matched) {
        if (!keep || keep(id)) hold(id, matched);
      });
  if (!by_note) return base::fail(by_note.error());

  std::unordered_map<std::string, std::vector<bool>> texts;  // by content hash
  std::vector<std::string> hashes;
  auto by_text = for_each_match(
      fmt::format("SELECT content_hash{} FROM chunk_embeddings WHERE {}", text_columns, text_any),
      [&](std::string hash, std::vector<bool> matched) {
        hashes.push_back(hash);
        texts.insert_or_assign(std::move(hash), std::move(matched));
      });
  if (!by_text) return base::fail(by_text.error());
  auto traced = db::for_each_in_batch<std::string>(
      hashes,
      [&](std::span<const std::string> piece) -> db::SqlResult<void> {
        return conn.for_each_row(
            fmt::format("SELECT content_hash, note_id FROM chunks WHERE content_hash IN ({}) AND deleted_at IS NULL",
                        db::placeholders(piece.size())),
            [&](const db::Row& row) -> db::SqlResult<void> {
              auto v = row.read<std::string, std::string>();
              if (!v) return base::fail(v.error());
              auto& [hash, note_id] = *v;
              if (!keep || keep(note_id)) hold(note_id, texts.at(hash));
              return {};
            },
            piece);
      },
      kSearchIdsPerStatement);
  if (!traced) return base::fail(traced.error());
  std::unordered_map<std::string, std::uint32_t> counts;
  for (const auto& [id, words_held] : held) {
    counts[id] = static_cast<std::uint32_t>(std::count(words_held.begin(), words_held.end(), true));
  }
  if (counted.empty()) return hits;

  auto read = db::for_each_in_batch<std::string>(
      counted,
      [&](std::span<const std::string> piece) -> db::SqlResult<void> {
        auto rows = conn.query<std::string, std::string, std::optional<std::string>, std::optional<std::int64_t>>(
            fmt::format("SELECT id, path, title, updated_at FROM notes WHERE {}", alive_notes_with_ids("", piece.size())),
            piece);
        if (!rows) return base::fail(rows.error());
        for (auto& [id, path, title, updated] : *rows) {
          LikeHit hit;
          hit.title = title && !title->empty() ? std::move(*title) : note_title_from_path(path);
          hit.match_count = counts[id];
          hit.updated_at = updated.value_or(0);
          hit.note_id = std::move(id);
          hit.path = std::move(path);
          hits.push_back(std::move(hit));
        }
        return {};
      },
      kSearchIdsPerStatement);
  if (!read) return base::fail(read.error());

  std::stable_sort(hits.begin(), hits.end(), [](const LikeHit& a, const LikeHit& b) {
    return a.match_count != b.match_count ? a.match_count > b.match_count : a.updated_at > b.updated_at;
  });
  if (hits.size() > limit) hits.resize(limit);
  // Snippets for the hits kept only: a common word can match most of the vault.
  for (auto& hit : hits) hit.snippet = like_hit_snippet(conn, hit.note_id, words);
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
