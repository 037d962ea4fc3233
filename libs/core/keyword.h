// Keyword snippets and the substring search: the short piece of a note's text shown with a search
// hit, cut around the first case-insensitive occurrence of the search text and marked with "…"
// where it was cut; and the search that finds notes holding the words of a search text as
// plain substrings of their title, path or chunk texts, for when the full-text index finds
// nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db.h"

namespace velloran::core {

// Never fails; every cut lands on a character boundary of `text`.
std::string keyword_snippet(std::string_view text, std::string_view search);

// The pieces of `text` between runs of Unicode white space, in order.
std::vector<std::string> search_words(std::string_view text);

// The forms a word is searched in: its NFC form, and its NFD form when that differs, so that a
// word typed with composed accents finds text stored decomposed and the other way round.
std::vector<std::string> term_variants(std::string_view word);

// One note found by the substring search.
struct LikeHit {
  std::string note_id;
  std::string path;
  std::string title;  // the stored title, or the file name when there is none
  std::string snippet;
  std::uint32_t match_count = 0;  // words of the search text the note holds
  std::int64_t updated_at = 0;
  bool operator==(const LikeHit&) const = default;
};

// Which notes may be hits (the caller's scope, locks); all of them when empty.
using NoteFilter = std::function<bool(const std::string& note_id)>;

// The alive notes (among those `keep` accepts) that hold at least one word of `search` in any
// of its forms as a substring of their title, path or alive chunk texts (LIKE, ASCII letters
// compared without case), ordered by the number of words held, then newest first; at most
// `limit`. A note counts once per word, whichever form or column matched. The snippets are made
// for the hits returned only.
//
// The chunk texts are read note by note, newest first, and only until `limit` notes hold every
// word. Unless a word lies inside a stop word, only the notes the full-text rows point to are
// read: those whose body holds the word (see prepared_text_keeps), found by a scan of the bodies
// that also takes such connections of `helpers` as are free to scan ranges side by side, and
// for a word with CJK characters those whose row matches its runs.
db::SqlResult<std::vector<LikeHit>> like_fallback(db::Connection& conn, std::string_view search, std::size_t limit,
                                                  const NoteFilter& keep = {}, const db::Pool* helpers = nullptr);

// The snippet of a substring hit: around the first form of the first word found in one of the
// note's alive chunk texts, else the note's first chunk preview. Never fails (a failing
// statement counts as no match).
std::string like_hit_snippet(db::Connection& conn, const std::string& note_id, const std::vector<std::string>& words);

// The preview of the note's lowest-index alive chunk; empty when it has none, when the preview
// is NULL or when the statement fails.
std::string first_chunk_preview(db::Connection& conn, const std::string& note_id);

// The same for many notes in one statement per batch: by note id, for the notes that have an
// alive chunk (a NULL preview reads as empty).
db::SqlResult<std::unordered_map<std::string, std::string>> first_chunk_previews(db::Connection& conn,
                                                                                 std::span<const std::string> ids);

}  // namespace velloran::core
