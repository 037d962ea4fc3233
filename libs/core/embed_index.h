// The stored side of the chunk embeddings: counts by status, batches of pending rows, embedding
// a batch through a caller's embedding step while isolating texts that cannot be embedded, the
// fingerprint of the active vectors, the active vectors themselves, per-note centroids behind a
// per-vault cache, and the semantic-similarity threshold.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/rt/rwlock.h"
#include "core/db.h"
#include "core/error.h"

namespace velloran::core {

// Key of every in-memory cache built from active vectors.
struct ActiveFingerprint {
  std::int64_t count = 0;
  std::int64_t max_updated_at = 0;  // 0 when there is no active row
  bool operator==(const ActiveFingerprint&) const = default;
};

struct PendingChunk {
  std::string content_hash;
  std::string text;
  std::string title;
};

struct NoteCentroid {
  std::string note_id;
  std::vector<float> centroid;  // unit length unless all zero
};

using CentroidList = std::shared_ptr<const std::vector<NoteCentroid>>;

// One per open vault: the last centroid list with the fingerprint it was computed for.
struct CentroidCache {
  struct Entry {
    ActiveFingerprint fingerprint;
    CentroidList centroids;
  };
  base::rt::RwLock<std::optional<Entry>> entry;
};

enum class EmbeddingStatus { Pending, Active };

// The failure of an embedding step. `engine` marks a failure of the model itself (it cannot be
// loaded, or answers nothing usable whatever the texts): such a failure says nothing about the
// texts, so their rows stay pending instead of being split and marked failed.
struct EmbedStepError {
  std::string message;
  bool engine = false;
};

// Receives the document prompts of a batch; returns one vector per prompt, in order.
using EmbedStep =
    std::function<base::Result<std::vector<std::vector<float>>, EmbedStepError>(const std::vector<std::string>& prompts)>;

struct EmbedBatchOutcome {
  std::uint64_t ok = 0;      // rows stored
  std::uint64_t failed = 0;  // rows marked failed
  // Set when the step reported an engine failure: the rows not yet stored stay pending.
  std::optional<std::string> engine_error;
};

// floor(n / 4) little-endian single-precision floats; trailing bytes are ignored.
std::vector<float> decode_vector(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode_vector(std::span<const float> values);

// "title: {} | text: {}" with the title trimmed of white space, "none" when nothing remains.
std::string document_prompt(const PendingChunk& chunk);

base::Result<std::int64_t, VaultError> count_embeddings(const Pool& pool, EmbeddingStatus status);
base::Result<std::vector<PendingChunk>, VaultError> fetch_pending_batch(const Pool& pool, std::int64_t limit);
base::Result<void, VaultError> store_embedding(const Pool& pool, const std::string& content_hash,
                                               std::span<const float> vector);
base::Result<void, VaultError> mark_failed(const Pool& pool, const std::string& content_hash);

// Embeds the batch, halving a failing batch until each failing row is alone; a row that fails
// alone is marked failed, every other row is stored. Never fails itself.
EmbedBatchOutcome embed_pending_batch(const Pool& pool, std::vector<PendingChunk> batch, const EmbedStep& step);

base::Result<ActiveFingerprint, VaultError> active_fingerprint(const Pool& pool);
base::Result<ActiveFingerprint, VaultError> active_fingerprint(db::Connection& conn);
base::Result<std::vector<std::pair<std::string, std::vector<float>>>, VaultError> load_active_vectors(const Pool& pool);

// What an in-memory copy of the active vectors reads to keep itself current, all through the
// caller's connection (inside one read transaction, they see one state of the table):
// - the number of active rows stored after `after_ms` (updated_at > after_ms);
// - those rows with their vectors, every active row for 0;
// - the hashes of every active row (no vector read);
// - the active rows among the given hashes, with their vectors.
// Unlike load_active_vectors these keep rows that no live chunk uses, so that a copy holding
// them holds exactly what the fingerprint counts.
base::Result<std::int64_t, VaultError> count_active_after(db::Connection& conn, std::int64_t after_ms);
base::Result<std::vector<std::pair<std::string, std::vector<float>>>, VaultError> load_active_after(
    db::Connection& conn, std::int64_t after_ms);
base::Result<std::vector<std::string>, VaultError> load_active_hashes(db::Connection& conn);
base::Result<std::vector<std::pair<std::string, std::vector<float>>>, VaultError> load_active_of(
    db::Connection& conn, const std::vector<std::string>& hashes);

// Every active row (those load_active_after(conn, 0) gives) handed to `fn` as its hash and its
// stored vector bytes, without a copy: both are valid during the call only, and a row without a
// vector comes with no bytes. Answers the fingerprint of the same state of the table. Opens a
// read transaction of its own, so it must not run inside one; reads around the connection's
// memory map (the vectors are most of the file).
using ActiveRowFn = std::function<void(std::string_view content_hash, std::span<const std::uint8_t> vec)>;
base::Result<ActiveFingerprint, VaultError> read_active_vectors(db::Connection& conn, const ActiveRowFn& fn);

base::Result<CentroidList, VaultError> load_note_centroids(CentroidCache& cache, const Pool& pool);
// The centroids of the notes `ids` alone, in the order of `ids`, each once; ids of notes that
// are deleted or have no active vector are left out. Taken from the cache when it holds the
// vault's list for the current fingerprint; otherwise only these notes' vectors are read (in
// pieces of bounded size), and the cache is left as it is.
base::Result<std::vector<NoteCentroid>, VaultError> note_centroids_of(CentroidCache& cache, const Pool& pool,
                                                                      std::span<const std::string> ids);

// A note's chunk most similar to a query vector.
struct ScoredChunk {
  std::string note_id;
  std::string preview;       // the chunk's content_preview; empty when NULL
  std::string heading_path;  // empty when NULL
  float score = 0;           // dot product with the query (cosine similarity for unit vectors)
  bool operator==(const ScoredChunk&) const = default;
};

// Compares the query with every active vector of the alive chunks of the notes `ids` (read in
// pieces of 900 ids): per note the chunk scoring highest and at least `threshold` (the first met
// on a tie); vectors of another length than the query's are skipped. Best first, equal scores
// in note-id order, at most `k`. The dot product is summed in single precision, in index order.
db::SqlResult<std::vector<ScoredChunk>> best_chunks_of_notes(db::Connection& conn, std::span<const float> query,
                                                             float threshold, std::span<const std::string> ids,
                                                             std::size_t k);

inline constexpr float kDefaultSemanticThreshold = 0.35f;
// The stored threshold when it reads as a number from 0 to 1, else 0.35. Never fails.
float load_semantic_threshold(const Pool& pool);
// The same on a connection the caller holds (a caller never waits for a second one).
float load_semantic_threshold(db::Connection& conn);
// The parsing rule of the stored text (exposed for tests).
std::optional<float> parse_threshold(const std::string& text);

}  // namespace velloran::core
