// Full-text index texts: the preparation applied to everything written into the FTS5 table (CJK
// runs as overlapping bigrams followed by their last character, English stop words dropped), and
// the FTS5 MATCH expression built from a search text in the same units (a CJK run as the phrase
// of its bigrams, so that it finds exactly the notes holding it, a lone CJK character as every
// token it starts).
//
// The table side: one `notes_fts` row per alive note (title with aliases, body from the chunk
// texts, tags), its stable integer row id from `notes_fts_map`, and the backfill that writes
// every row for an index that predates the table or whose rows were prepared another way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/db.h"
#include "core/error.h"

namespace velloran::core {

// How the stored texts are prepared, kept in app_meta "fts_version": rows written another way
// are written again by backfill_if_needed. Rows of this version also answer the searches of the
// version before (bigrams of every run, each lone character by itself).
inline constexpr std::string_view kFtsVersion = "2";

// Never fails. The output starts with a space whenever the input has a word; a dropped stop
// word leaves a lone space; an empty or all-white-space input gives the empty text.
std::string prepare_fts_text(std::string_view text);

// Every word as a quoted FTS5 string (inner quotes doubled), stop words left out; every CJK run
// of two or more characters as the quoted phrase of its bigrams; a lone CJK character as a
// quoted prefix ("c"*). Joined with " OR "; empty when nothing is left. Operators typed by the
// user are thus plain text.
std::string build_fts_query(std::string_view search);

// Note ids bound into one IN list of a search statement; longer lists go in several statements.
inline constexpr std::size_t kSearchIdsPerStatement = 900;

// One note found by the full-text index: the negated bm25 value (title 3.0, body 1.0, tags 2.5),
// so that higher is better.
struct KeywordHit {
  std::string note_id;
  double score = 0;
  bool operator==(const KeywordHit&) const = default;
};

// Whether every text that holds `word` as a substring (ASCII letters compared without case, as
// LIKE does) holds it in its prepared form as well, so that a scan of a note's full-text body
// finds every chunk text that holds it: true unless the word has a CJK character (runs are
// rewritten as bigrams) or lies inside a stop word (dropped). Never for the empty word.
bool prepared_text_keeps(std::string_view word);

// Every CJK run of `word` as build_fts_query searches it, joined with " AND ": the rows that
// match are the only ones whose texts can hold the word. Empty when the word has no CJK run.
std::string fts_query_of_runs(std::string_view word);

// The best `limit` rows for the search text, best first (equal bm25 values in the database's
// order), without those of notes no longer alive (so fewer than `limit` may come back). Nothing,
// without a statement, for a text without terms or a limit of 0.
db::SqlResult<std::vector<KeywordHit>> match_fulltext(db::Connection& conn, std::string_view search,
                                                      std::size_t limit);
// The same among the notes `ids` (sent in pieces of kSearchIdsPerStatement): the hits of every
// piece, stably sorted by score and cut to `limit`. A failing piece fails the whole search.
db::SqlResult<std::vector<KeywordHit>> match_fulltext_scoped(db::Connection& conn, std::string_view search,
                                                             std::span<const std::string> ids, std::size_t limit);

// The three prepared columns of one note's full-text row.
struct FtsRow {
  std::string title;  // the title, then a space and each alias
  std::string body;   // the chunk texts in chunk order, joined with line feeds
  std::string tags;   // the tags joined with spaces
  bool operator==(const FtsRow&) const = default;
};

// The body column from the chunk texts in order: each chunk prepared in turn, which is the same as
// the texts joined with line feeds and prepared, without a copy of the whole joined text.
// `done(i)` runs once chunk i is in, so that the caller may free that text as the body grows.
std::string make_fts_body(std::span<const std::string_view> chunk_texts,
                          const std::function<void(std::size_t)>& done = {});

// A row from its parts, in the order the row lists them; each column is prepared.
FtsRow make_fts_row(std::span<const std::string_view> title_and_aliases, std::span<const std::string_view> chunk_texts,
                    std::span<const std::string_view> tags);

// Rewrites the note's full-text row. False (and nothing written) when no alive note has the id.
base::Result<bool, VaultError> fts_upsert(db::Connection& conn, std::string_view note_id);
// Writes a row made from the note's rows in memory (the same texts fts_upsert would read back).
base::Result<void, VaultError> fts_write(db::Connection& conn, std::string_view note_id, const FtsRow& row);
base::Result<bool, VaultError> fts_upsert(const Pool& pool, std::string_view note_id);

// Runs `writes` (rows written inside the caller's transaction) with the full-text table keeping
// up to `hash_bytes` of new terms in memory before it writes them out as a segment, instead of
// its stored hash size (1 MB unless set), so that a batch of rows becomes one segment at the
// commit rather than many that merges rewrite later. The stored setting is put back before the
// call returns; on failure nothing of the call stays (it runs in a savepoint).
base::Result<void, VaultError> fts_write_batch(db::Connection& conn, std::int64_t hash_bytes,
                                               const std::function<base::Result<void, VaultError>()>& writes);

// The two halves of fts_write_batch for a caller whose rows go straight into its transaction
// (no savepoint, which would make the table write out its terms): raising the hash size answers
// the stored setting, which restoring puts back before the commit.
base::Result<std::optional<std::int64_t>, VaultError> fts_raise_hash_size(db::Connection& conn,
                                                                          std::int64_t hash_bytes);
base::Result<void, VaultError> fts_restore_hash_size(db::Connection& conn, std::optional<std::int64_t> stored);

// Removes the note's full-text row; its map row stays so a later upsert reuses the row id.
base::Result<void, VaultError> fts_delete(db::Connection& conn, std::string_view note_id);
base::Result<void, VaultError> fts_delete(const Pool& pool, std::string_view note_id);

// The same, with a failure logged as the warning "fts sync failed" / "fts delete failed"
// (target velloran_core::indexer, fields error and note_id) instead of returned. The work runs
// in a savepoint, so inside a transaction a failure leaves the caller's writes intact.
void fts_sync(db::Connection& conn, std::string_view note_id);
void fts_sync(const Pool& pool, std::string_view note_id);
void fts_sync_row(db::Connection& conn, std::string_view note_id, const FtsRow& row);
void fts_delete_logged(db::Connection& conn, std::string_view note_id);
void fts_delete_logged(const Pool& pool, std::string_view note_id);

// Writes every alive note's row once per database and once more whenever the stored texts were
// prepared another way (app_meta "fts_backfilled" = "true" and "fts_version" = kFtsVersion,
// both written with the rows). The number of rows written; 0 once both are set.
base::Result<std::uint64_t, VaultError> backfill_if_needed(const Pool& pool);

}  // namespace velloran::core
