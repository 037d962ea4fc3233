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

constexpr std::string_view kFallbackIds =
    "SELECT DISTINCT n.id FROM notes n LEFT JOIN chunks c ON c.note_id = n.id AND c.deleted_at IS NULL LEFT JOIN "
    "chunk_embeddings ce ON ce.content_hash = c.content_hash WHERE n.deleted_at IS NULL AND (n.title LIKE ?1 ESCAPE "
    "'\\' OR n.path LIKE ?1 ESCAPE '\\' OR ce.text LIKE ?1 ESCAPE '\\')";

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

  std::unordered_map<std::string, std::uint32_t> counts;
  std::vector<std::string> counted;  // in the order first met
  for (const auto& word : words) {
    std::unordered_set<std::string> matched;
    for (const auto& variant : term_variants(word)) {
      auto ids = conn.query<std::string>(kFallbackIds, like_pattern(variant));
      if (!ids) return base::fail(ids.error());
      for (auto& id : *ids) {
        if (!keep || keep(id)) matched.insert(std::move(id));
      }
    }
    for (const auto& id : matched) {
      if (counts[id]++ == 0) counted.push_back(id);
    }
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

}  // namespace velloran::core
