// Small pieces shared by the indexer's source files (not part of the library's face).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/chunking.h"
#include "core/db.h"
#include "core/error.h"
#include "core/fts.h"
#include "core/indexer.h"

namespace velloran::core::indexer_detail {

inline constexpr std::string_view kLogTarget = "velloran_core::indexer";

// A database failure as the error side of any core result.
inline std::unexpected<VaultError> sql(const db::SqlError& e) { return base::fail(VaultError(e)); }

// Runs fn inside a transaction, or a savepoint when the connection is already inside one:
// everything fn writes commits together, or nothing does. The transaction takes the write
// lock at once, so reads inside it never go stale before its first write.
template <class F>
auto atomically(db::Connection& conn, F&& fn) -> decltype(fn()) {
  auto tx = conn.transaction(db::TxBehavior::Immediate);
  if (!tx) return sql(tx.error());
  auto result = fn();
  if (!result) return result;  // the guard rolls back
  if (auto c = tx->commit(); !c) return sql(c.error());
  return result;
}

// The size of a full-text body from which on a note counts as large: the indexer frees the
// note's chunks before it writes the row, and hands the freed heap back to the system, as the
// table's insert takes twice the body again, which the pieces of a large note, freed but still
// resident, would add to. 16 MB unless set otherwise (tests set it low, so that small notes take
// that way); not for use while a scan runs.
std::size_t large_note_bytes();
void set_large_note_bytes(std::size_t bytes);

// What indexing one file needs that touches no database: the text's hash and, when the note's
// rows are to be rewritten, the parsed note, its chunks and its full-text row. The full scan
// makes these on worker threads ahead of the thread that writes; single-path callers make
// them in line.
struct NoteContent {
  ParsedNote note;
  std::optional<std::string> cover;
  // The chunks, cut when the note is parsed; a large note's are cut only as their rows are
  // written (NoteWork::each_chunk), from `large_body`, the note's body until then.
  std::vector<Chunk> chunks;
  std::string large_body;
  bool chunks_deferred = false;
  // The row that fts_upsert would read back once the note's rows are rewritten, less its body,
  // which is made from the chunks when the row is taken (NoteWork::take_fts_row), or for a large
  // note as they are cut.
  FtsRow fts;
  std::string frontmatter_json;  // the stored form of the frontmatter ("null" without one)
};

class NoteWork {
 public:
  // Reads the file (a byte order mark dropped) and hashes it. Io when it cannot be read as text.
  static base::Result<NoteWork, VaultError> read(const NoteFile& file);

  const std::string& hash() const { return hash_; }
  // Whether the note is large: its body once parsed, its text until then.
  bool large() const;
  std::uint64_t mtime_s() const { return mtime_s_; }  // the file's last write when it was read
  // Parses, chunks and prepares the full-text row once; later calls return the same.
  const base::Result<NoteContent, VaultError>& content(const NoteFile& file, const ImageNameMap& images);
  // What content() made, when it was called and succeeded; null otherwise.
  const NoteContent* made_content() const { return content_ && *content_ ? &**content_ : nullptr; }
  // Hands each chunk of what content() made to `sink`, in order, stopping at its first failure.
  // A large note's chunks are cut one at a time as they go, each text put into the full-text body
  // before the sink sees the chunk (which it may then take), and the note's body is freed at the
  // end: such a note never holds its chunks all at once.
  using ChunkSink = std::function<base::Result<void, VaultError>(Chunk&)>;
  base::Result<void, VaultError> each_chunk(std::string_view title, const ChunkSink& sink);
  // Hands over the full-text row of what content() made, its body made from the chunk texts.
  // With `release_chunk_texts` each chunk's text is freed as it goes into the body, for a caller
  // that has written the chunk rows and queued their texts already: a large note then never holds
  // its text twice. Otherwise the chunks stay as they are.
  FtsRow take_fts_row(bool release_chunk_texts);

 private:
  std::string raw_;  // until content() takes it over
  std::string hash_;
  std::uint64_t mtime_s_ = 0;
  // Held apart so that a file's slot stays small until it is parsed.
  std::unique_ptr<base::Result<NoteContent, VaultError>> content_;
};

// What decides who a file without an alive note is: the vault's trash (a note whose file lies
// there was deleted by the user and is not revived) and the note locks that "state.json"
// records, read once per run on first need.
class Arrivals {
 public:
  explicit Arrivals(std::filesystem::path vault_root) : root_(std::move(vault_root)) {}
  // For a caller that knows only the file: the root is the file's path less the vault path.
  static Arrivals of(const NoteFile& file);

  const std::filesystem::path& root() const { return root_; }
  bool in_trash(std::string_view note_id) const;
  bool locked_in_state(const std::string& vault_path);
  // Whether `hash` is the text (not empty) of a locked note, by its own lock or a locked folder's,
  // alive or deleted: a new note of that text may be that note moving while a pass looked (a walk
  // can meet a file at both of its places, or miss it and delete its note, and nothing tells these
  // apart for certain), so it is locked too rather than served. A copy of a locked note is locked
  // the same way.
  base::Result<bool, VaultError> locked_text(db::Connection& conn, const std::string& hash);

 private:
  std::filesystem::path root_;
  std::optional<std::unordered_set<std::string>> locked_;
  std::optional<std::unordered_set<std::string>> locked_texts_;  // content hashes
};

// The rows of a note new to the index, one table at a time (the upsert's insert way writes them
// all; the fresh build of an empty index writes each on its own connection).
// The `notes` row under `id`, with the title, times and cover the upsert gives a new note.
base::Result<void, VaultError> insert_note_row(db::Connection& conn, std::string_view id, const NoteFile& file,
                                               std::string_view content_hash, const NoteContent& content,
                                               bool locked);
// Links, tags, aliases and block ids of a note that has none yet.
base::Result<void, VaultError> write_new_note_refs(db::Connection& conn, std::string_view note_id,
                                                   const ParsedNote& note);
// The `chunks` rows of the note's chunks.
base::Result<void, VaultError> insert_chunk_rows(db::Connection& conn, std::string_view note_id,
                                                 const std::vector<Chunk>& chunks);
// Queues the chunk texts for embedding; a hash already queued, in any state, stays as it is.
base::Result<void, VaultError> enqueue_chunk_texts(db::Connection& conn, std::string_view title,
                                                   const std::vector<Chunk>& chunks);

// Whether the upsert will parse the file: a new path, a changed text, a note without chunks,
// a cover to recompute.
bool upsert_needs_content(const NoteFile& file, const NoteWork& work, const IndexedNoteMap& indexed,
                          bool force_cover);

// Full-text rows left to the caller: the note and, when its rows were just rewritten from
// memory, the row to write (otherwise it is read back from the database).
struct FtsPending {
  std::string note_id;
  std::optional<FtsRow> row;
};

// The upsert on a file already read. With `fts_later`, the full-text step of new and rebuilt
// notes is left to the caller: the notes are appended there instead. (Every savepoint makes
// the full-text table write out what it holds, so a long run syncs its notes in one go.)
// Without `own_savepoint` the writes go straight into the caller's transaction, and a failed
// call may leave some of them there: the caller must then roll back its whole transaction.
base::Result<UpsertOutcome, VaultError> upsert_note(db::Connection& conn, const NoteFile& file, NoteWork& work,
                                                    const IndexedNoteMap& indexed, const ImageNameMap& images,
                                                    bool force_cover, std::vector<FtsPending>* fts_later,
                                                    Arrivals& arrivals, bool own_savepoint = true);

}  // namespace velloran::core::indexer_detail
