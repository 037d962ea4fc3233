/*
 * Keeps the vectors of note chunks in the table chunk_embeddings and answers searches from them. A
 * row starts out pending: fetch_pending_batch reads such rows, and embed_pending_batch turns their
 * text into prompts, runs the caller's step on them and writes each row back as active with its
 * vector, or as failed. The search side reads active rows, as whole loads, as loads by time or by
 * hash, as one mean vector per note, or as the best-scoring chunk of each note. A fingerprint of
 * the active rows, their count and newest update time, decides whether the cached centroids still
 * hold, and is itself remembered per connection.
 */
#include "core/embed_index.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/log.h"
#include "base/time.h"
#include "base/unicode.h"
#include "core/fts.h"

namespace velloran::core {

namespace {

constexpr const char* kTarget = "velloran_core::embed_index";

// Turns the pool's error into a VaultError, so that the functions below can pass it on as it is.
base::Result<db::PooledConnection, VaultError> connect(const Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(VaultError(conn.error()));
  return std::move(*conn);
}

}  // namespace

// Reads four bytes per float, lowest byte first, whatever the byte order of the machine: 00 00 80
// 3F gives the bits 0x3F800000, which is 1.0. The division rounds down, so bytes left over at the
// end are ignored: 10 bytes give 2 floats.
std::vector<float> decode_vector(std::span<const std::uint8_t> bytes) {
  std::vector<float> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t bits = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
                         std::uint32_t{bytes[4 * i + 2]} << 16 | std::uint32_t{bytes[4 * i + 3]} << 24;
    // Copying the bits is the well-defined way to view an integer as a float; a pointer cast would
    // break the aliasing rules.
    std::memcpy(&out[i], &bits, 4);
  }
  return out;
}

// The inverse of decode_vector, and the two must change together, since stored rows hold these
// bytes. Shifting by 8 * b writes the lowest byte first, so 1.0 becomes 00 00 80 3F.
std::vector<std::uint8_t> encode_vector(std::span<const float> values) {
  std::vector<std::uint8_t> out(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &values[i], 4);
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
  return out;
}

// The text the model gets for one chunk. Title "Plan" and text "Buy milk" give "title: Plan |
// text: Buy milk"; a title that is empty after trimming gives "title: none | text: Buy milk".
// Vectors already stored came from the wording used at that time, so a change here makes new ones
// differ from them for the same chunk.
std::string document_prompt(const PendingChunk& chunk) {
  std::string_view title = base::trim(chunk.title);
  return "title: " + std::string(title.empty() ? std::string_view("none") : title) + " | text: " + chunk.text;
}

// Pending selects the first statement; any other status counts the active rows.
base::Result<std::int64_t, VaultError> count_embeddings(const Pool& pool, EmbeddingStatus status) {
  auto conn = connect(pool);
  if (!conn) return base::fail(conn.error());
  auto n = status == EmbeddingStatus::Pending
               ? (*conn)->query_one<std::int64_t>("SELECT COUNT(*) FROM chunk_embeddings WHERE status = 'pending'")
               : (*conn)->query_one<std::int64_t>("SELECT COUNT(*) FROM chunk_embeddings WHERE status = 'active'");
  if (!n) return base::fail(VaultError(n.error()));
  return *n;
}

// Reading does not claim the rows: they stay pending until store_embedding or mark_failed changes
// them, so a second call before that can return the same ones. There is no ORDER BY, so callers
// can't count on an order.
base::Result<std::vector<PendingChunk>, VaultError> fetch_pending_batch(const Pool& pool, std::int64_t limit) {
  auto conn = connect(pool);
  if (!conn) return base::fail(conn.error());
  auto rows = (*conn)->query<std::string, std::string, std::string>(
      "SELECT content_hash, text, title FROM chunk_embeddings WHERE status = 'pending' LIMIT ?", limit);
  if (!rows) return base::fail(VaultError(rows.error()));
  std::vector<PendingChunk> out;
  out.reserve(rows->size());
  for (auto& [hash, text, title] : *rows) out.push_back({std::move(hash), std::move(text), std::move(title)});
  return out;
}

// Makes the row active whatever its status was, with dim as the number of floats, not bytes. The
// new updated_at is what active_fingerprint and load_active_after go by. A hash with no row
// updates nothing and still counts as success.
base::Result<void, VaultError> store_embedding(const Pool& pool, const std::string& content_hash,
                                               std::span<const float> vector) {
  auto conn = connect(pool);
  if (!conn) return base::fail(conn.error());
  auto r = (*conn)->execute(
      "UPDATE chunk_embeddings SET vec = ?, dim = ?, status = 'active', updated_at = ? WHERE content_hash = ?",
      encode_vector(vector), static_cast<std::int64_t>(vector.size()), base::unix_ms_now(), content_hash);
  if (!r) return base::fail(VaultError(r.error()));
  return {};
}

// The condition on the status keeps a row that has become active in the meantime from losing its
// place to a late failure.
base::Result<void, VaultError> mark_failed(const Pool& pool, const std::string& content_hash) {
  auto conn = connect(pool);
  if (!conn) return base::fail(conn.error());
  auto r = (*conn)->execute(
      "UPDATE chunk_embeddings SET status = 'failed', updated_at = ? WHERE content_hash = ? AND status = 'pending'",
      base::unix_ms_now(), content_hash);
  if (!r) return base::fail(VaultError(r.error()));
  return {};
}

// Finds the texts the model can't take by halving. For a, b, c, d with c at fault, step sees abcd
// (fails), ab (stored), cd (fails), c (fails alone, marked failed) and d (stored): five calls, ok
// = 3, failed = 1. An empty batch never reaches step.
EmbedBatchOutcome embed_pending_batch(const Pool& pool, std::vector<PendingChunk> batch, const EmbedStep& step) {
  EmbedBatchOutcome out;
  std::vector<std::vector<PendingChunk>> stack;
  stack.push_back(std::move(batch));
  while (!stack.empty()) {
    std::vector<PendingChunk> rows = std::move(stack.back());
    stack.pop_back();
    if (rows.empty()) continue;
    std::vector<std::string> prompts;
    prompts.reserve(rows.size());
    for (const auto& row : rows) prompts.push_back(document_prompt(row));
    auto vectors = step(prompts);
    if (vectors) {
      // Should step return fewer vectors than prompts, the rows beyond them are left as they are
      // and counted neither as ok nor as failed.
      const std::size_t n = std::min(rows.size(), vectors->size());
      for (std::size_t i = 0; i < n; ++i) {
        if (auto r = store_embedding(pool, rows[i].content_hash, (*vectors)[i]); r) {
          ++out.ok;
        } else {
          // The row keeps its status and is not counted, and the rest of the batch goes on.
          base::log::warn(kTarget, "embed: store failed", {{"error", r.error().to_string()}, {"hash", rows[i].content_hash}});
        }
      }
      continue;
    }
    if (vectors.error().engine) {
      // The model itself is unusable: nothing is known about these texts, keep them pending.
      base::log::warn(kTarget, "embed: engine failure, rows left pending", {{"error", vectors.error().message}});
      // The early return also drops the groups still on the stack, whose rows stay pending. What
      // was stored before stays stored and counted in out.
      out.engine_error = vectors.error().message;
      return out;
    }
    // Only a text that failed alone is known to be at fault; in a larger group any of the rows
    // could be the cause.
    if (rows.size() == 1) {
      const std::string& hash = rows[0].content_hash;
      if (auto r = mark_failed(pool, hash); r) {
        base::log::error(kTarget, "embed: chunk poisoned (mark_failed)", {{"error", vectors.error().message}, {"hash", hash}});
        ++out.failed;
      } else {
        base::log::warn(kTarget, "mark_failed write failed", {{"hash", hash}, {"error", r.error().to_string()}});
      }
      continue;
    }
    // At least two rows are left here, so both halves have one or more and the splitting comes to
    // an end: 3 rows become 1 and 2.
    const std::size_t m = rows.size() / 2;
    std::vector<PendingChunk> first(std::make_move_iterator(rows.begin()),
                                    std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(m)));
    std::vector<PendingChunk> second(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(m)),
                                     std::make_move_iterator(rows.end()));
    // The stack hands out the last group pushed, so the second half goes in first to keep the rows
    // in their original order.
    stack.push_back(std::move(second));
    stack.push_back(std::move(first));
  }
  return out;
}

base::Result<ActiveFingerprint, VaultError> active_fingerprint(const Pool& pool) {
  auto conn = connect(pool);
  if (!conn) return base::fail(conn.error());
  return active_fingerprint(**conn);
}

namespace {

// The fingerprint each connection read last, with the connection's change mark taken just before
// the read: while the mark stays the same nothing was written, and the fingerprint still holds.
// Every search asks for it, and counting the active rows reads the whole table.
struct FingerprintMemo {
  std::mutex mu;
  std::unordered_map<std::uint64_t, std::pair<db::ChangeMark, ActiveFingerprint>> by_connection;
};
// One memo for the whole process, built on first use; its map may be touched only with mu held.
FingerprintMemo& fingerprint_memo() {
  static FingerprintMemo memo;
  return memo;
}
// More connections than a process keeps open at once: the entries of closed ones are dropped.
constexpr std::size_t kMemoConnections = 256;

}  // namespace

// Answers from the memo when the connection's mark is unchanged, and otherwise counts the rows and
// remembers the result. The mark has to be read before the query: taken afterwards, it could
// already cover a write that the count missed, and the outdated fingerprint would go on matching.
// The lock is not held while the query runs.
base::Result<ActiveFingerprint, VaultError> active_fingerprint(db::Connection& conn) {
  // A failing mark only costs the shortcut.
  const auto mark = conn.change_mark();
  FingerprintMemo& memo = fingerprint_memo();
  if (mark) {
    std::lock_guard lock(memo.mu);
    if (auto it = memo.by_connection.find(mark->connection); it != memo.by_connection.end() && it->second.first == *mark) {
      return it->second.second;
    }
  }
  auto row = conn.query_one<std::int64_t, std::optional<std::int64_t>>(
      "SELECT COUNT(*), MAX(updated_at) FROM chunk_embeddings WHERE status = 'active'");
  if (!row) return base::fail(VaultError(row.error()));
  // Both numbers are needed: a new vector for an active row leaves the count as it was but moves
  // the newest time, while an older row that stops being active changes only the count. With no
  // active rows MAX is NULL and the fingerprint is {0, 0}.
  const ActiveFingerprint fp{std::get<0>(*row), std::get<1>(*row).value_or(0)};
  if (mark) {
    std::lock_guard lock(memo.mu);
    // Clearing drops the entries of open connections too, which costs each of them one more count.
    if (memo.by_connection.size() >= kMemoConnections) memo.by_connection.clear();
    memo.by_connection.insert_or_assign(mark->connection, std::pair{*mark, fp});
  }
  return fp;
}

namespace {

using VectorRows = std::vector<std::pair<std::string, std::vector<float>>>;

// Appends the (content_hash, vec) rows of a statement; a NULL vector reads as an empty one.
db::SqlResult<void> read_vector_rows(db::Connection& conn, VectorRows& out, std::string_view sql, const auto&... args) {
  return conn.for_each_row(
      sql,
      [&](const db::Row& row) -> db::SqlResult<void> {
        auto v = row.read<std::string, std::optional<db::Blob>>();
        if (!v) return base::fail(v.error());
        auto& blob = std::get<1>(*v);
        out.emplace_back(std::move(std::get<0>(*v)), blob ? decode_vector(*blob) : std::vector<float>());
        return {};
      },
      args...);
}

}  // namespace

// The bound is exclusive, as in load_active_after: for after_ms = 1000 a row stamped 1000 is left
// out and one stamped 1001 is counted.
base::Result<std::int64_t, VaultError> count_active_after(db::Connection& conn, std::int64_t after_ms) {
  auto n = conn.query_one<std::int64_t>(
      "SELECT COUNT(*) FROM chunk_embeddings WHERE status = 'active' AND updated_at > ?", after_ms);
  if (!n) return base::fail(VaultError(n.error()));
  return *n;
}

base::Result<VectorRows, VaultError> load_active_after(db::Connection& conn, std::int64_t after_ms) {
  VectorRows out;
  auto r = read_vector_rows(conn, out,
                            "SELECT content_hash, vec FROM chunk_embeddings WHERE status = 'active' AND updated_at > ?",
                            after_ms);
  if (!r) return base::fail(VaultError(r.error()));
  return out;
}

base::Result<std::vector<std::string>, VaultError> load_active_hashes(db::Connection& conn) {
  auto rows = conn.query<std::string>("SELECT content_hash FROM chunk_embeddings WHERE status = 'active'");
  if (!rows) return base::fail(VaultError(rows.error()));
  return std::move(*rows);
}

// Rows come in the order SQLite finds them, not in that of the hashes, and a hash without an
// active row is simply absent. An empty list runs no statement and gives an empty result.
base::Result<VectorRows, VaultError> load_active_of(db::Connection& conn, const std::vector<std::string>& hashes) {
  VectorRows out;
  // A short last batch repeats its last hash; the IN list still matches each row once.
  auto r = db::for_each_in_batch<std::string>(hashes, [&](std::span<const std::string> batch) -> db::SqlResult<void> {
    return read_vector_rows(
        conn, out,
        fmt::format("SELECT content_hash, vec FROM chunk_embeddings WHERE status = 'active' AND content_hash IN ({})",
                    db::placeholders(batch.size())),
        batch);
  });
  if (!r) return base::fail(VaultError(r.error()));
  return out;
}


// Streams the active rows to fn instead of collecting them. The transaction ties the fingerprint
// to the rows: without it a write could land between the two statements, and the caller would file
// the vectors under the wrong state. On an error fn may already have seen some rows, so the caller
// must discard what it gathered.
base::Result<ActiveFingerprint, VaultError> read_active_vectors(db::Connection& conn, const ActiveRowFn& fn) {
  // Reading every vector through the map would bring all their pages into the process's memory.
  // The scope is set up before the transaction begins and ends after it.
  const db::MemoryMapScope unmapped(conn, false);
  return conn.with_transaction([&](db::Connection& c) -> base::Result<ActiveFingerprint, VaultError> {
    auto fp = active_fingerprint(c);
    if (!fp) return base::fail(fp.error());
    auto r = c.for_each_row("SELECT content_hash, vec FROM chunk_embeddings WHERE status = 'active'",
                            [&](const db::Row& row) -> db::SqlResult<void> {
                              // These are views of the current row, with the vector still as
                              // stored bytes; fn should copy or decode what it wants to keep.
                              fn(row.text_view(0), row.blob_view(1));
                              return {};
                            });
    if (!r) return base::fail(VaultError(r.error()));
    return *fp;
  });
}

// Leaves out vectors that no live chunk uses. EXISTS, unlike a join, gives one row per hash even
// when several chunks share the same text.
base::Result<std::vector<std::pair<std::string, std::vector<float>>>, VaultError> load_active_vectors(const Pool& pool) {
  auto conn = connect(pool);
  if (!conn) return base::fail(conn.error());
  std::vector<std::pair<std::string, std::vector<float>>> out;
  auto r = (*conn)->for_each_row(
      "SELECT e.content_hash, e.vec FROM chunk_embeddings e WHERE e.status = 'active' AND e.vec IS NOT NULL AND "
      "EXISTS ( SELECT 1 FROM chunks c WHERE c.content_hash = e.content_hash AND c.deleted_at IS NULL )",
      [&](const db::Row& row) -> db::SqlResult<void> {
        auto v = row.read<std::string, db::Blob>();
        if (!v) return base::fail(v.error());
        out.emplace_back(std::move(std::get<0>(*v)), decode_vector(std::get<1>(*v)));
        return {};
      });
  if (!r) return base::fail(VaultError(r.error()));
  return out;
}

namespace {

// The per-note sums of the centroid rows (one row per live chunk of a live note with an active
// vector): a note's first vector fixes its length, later ones of another length are skipped.
class CentroidSums {
 public:
  // Adds one row to its note's sum. A vector of another length changes neither the sum nor the
  // count, so the mean covers just the vectors that were added.
  db::SqlResult<void> add(const db::Row& row) {
    const std::string_view note_id = row.text_view(0);
    std::vector<float> vec = decode_vector(row.blob_view(1));
    auto it = sums_.find(note_id);
    if (it == sums_.end()) {
      // The row's view of the id won't outlast the row, so the id is copied into order_ first and
      // the map's key views that copy.
      order_.emplace_back(note_id);
      sums_.emplace(order_.back(), Sum{std::move(vec), 1});
    } else if (vec.size() == it->second.values.size()) {
      for (std::size_t i = 0; i < vec.size(); ++i) it->second.values[i] += vec[i];
      ++it->second.count;
    }
    return {};
  }

  // The mean of each note's vectors (times the reciprocal of the count), normalised unless it is
  // all zeros; notes in the order their first rows came.
  std::vector<NoteCentroid> take() {
    std::vector<NoteCentroid> out;
    out.reserve(order_.size());
    for (auto& note_id : order_) {
      // The lookup always succeeds, as add puts each new id into both containers. The count is at
      // least 1 from the first row on, so the reciprocal is finite. For (1, 0) and (0, 1) the sum
      // (1, 1) becomes (0.5, 0.5) and, divided by its length, about (0.707, 0.707).
      Sum& s = sums_.find(note_id)->second;
      const float r = 1.0f / static_cast<float>(s.count);
      for (float& x : s.values) x *= r;
      float squares = 0.0f;
      for (float x : s.values) squares += x * x;
      if (squares > 0.0f) {
        const float norm = std::sqrt(squares);
        for (float& x : s.values) x /= norm;
      }
      out.push_back(NoteCentroid{std::move(note_id), std::move(s.values)});
    }
    sums_.clear();
    order_.clear();
    return out;
  }

 private:
  struct Sum {
    std::vector<float> values;
    std::uint32_t count = 0;
  };
  std::deque<std::string> order_;  // stable addresses: the map's keys view them
  std::unordered_map<std::string_view, Sum> sums_;
};

// CentroidSums::add reads these columns by position: the note's id first, then the vector. The
// text ends inside the WHERE clause so that note_centroids_of can append another condition. A text
// that occurs in two chunks of a note gives two rows and weighs double in the mean.
constexpr std::string_view kCentroidRows =
    "SELECT c.note_id AS note_id, e.vec AS vec FROM chunk_embeddings e JOIN chunks c ON c.content_hash = "
    "e.content_hash AND c.deleted_at IS NULL JOIN notes n ON n.id = c.note_id AND n.deleted_at IS NULL WHERE "
    "e.status = 'active' AND e.vec IS NOT NULL";

}  // namespace

// Returns the cached list while the fingerprint matches, or else rebuilds it for all notes. The
// fingerprint is read before the rows: if a write that moves it comes in between, the entry is
// stored under the older fingerprint and the next call rebuilds it.
base::Result<CentroidList, VaultError> load_note_centroids(CentroidCache& cache, const Pool& pool) {
  auto fp = active_fingerprint(pool);
  if (!fp) return base::fail(fp.error());
  {
    // What read() returned is released at the end of this block, before the rebuild calls write()
    // on the same entry.
    auto entry = cache.entry.read();
    if (*entry && (*entry)->fingerprint == *fp) return (*entry)->centroids;
  }
  CentroidSums sums;
  {
    auto conn = connect(pool);
    if (!conn) return base::fail(conn.error());
    const db::MemoryMapScope unmapped(**conn, false);  // every vector is read
    auto r = (*conn)->for_each_row(kCentroidRows, [&](const db::Row& row) { return sums.add(row); });
    if (!r) return base::fail(VaultError(r.error()));
  }
  // The list is shared, so a caller still holding the previous one keeps it intact when the entry
  // is replaced.
  CentroidList shared = std::make_shared<std::vector<NoteCentroid>>(sums.take());
  *cache.entry.write() = CentroidCache::Entry{*fp, shared};
  return shared;
}

// Centroids for the given notes only, in the order in which their ids first appear; a note without
// an active vector is left out. It uses the cached list when that is current, but never fills the
// cache, because it computes just a part of the notes.
base::Result<std::vector<NoteCentroid>, VaultError> note_centroids_of(CentroidCache& cache, const Pool& pool,
                                                                      std::span<const std::string> ids) {
  std::vector<std::string> wanted;
  {
    std::unordered_set<std::string_view> seen;
    for (const auto& id : ids) {
      // Repeats have to go: the last loop moves each centroid out of its map, so a second look at
      // the same id would find an emptied one.
      if (seen.insert(id).second) wanted.push_back(id);
    }
  }
  auto conn = connect(pool);
  if (!conn) return base::fail(conn.error());
  auto fp = active_fingerprint(**conn);
  if (!fp) return base::fail(fp.error());
  std::vector<NoteCentroid> found;
  if (auto entry = cache.entry.read(); *entry && (*entry)->fingerprint == *fp) {
    std::unordered_map<std::string_view, const NoteCentroid*> by_id;
    for (const auto& c : *(*entry)->centroids) by_id.emplace(c.note_id, &c);
    for (const auto& id : wanted) {
      if (auto it = by_id.find(id); it != by_id.end()) found.push_back(*it->second);
    }
    return found;
  }
  CentroidSums sums;
  // A batch may be padded with its last id. The IN list matches a row once all the same, so the
  // padding adds nothing to the sums.
  auto r = db::for_each_in_batch<std::string>(wanted, [&](std::span<const std::string> batch) {
    return (*conn)->for_each_row(fmt::format("{} AND c.note_id IN ({})", kCentroidRows, db::placeholders(batch.size())),
                                 [&](const db::Row& row) { return sums.add(row); }, batch);
  });
  if (!r) return base::fail(VaultError(r.error()));
  std::unordered_map<std::string, NoteCentroid> by_id;
  // The key is copied before the centroid is moved, because emplace passes references on and a
  // pair builds its first member before its second.
  for (auto& c : sums.take()) by_id.emplace(c.note_id, std::move(c));
  for (const auto& id : wanted) {
    if (auto it = by_id.find(id); it != by_id.end()) found.push_back(std::move(it->second));
  }
  return found;
}

// Scores each live chunk of the given notes against the query, keeps the best one per note and
// returns the k best notes. The score is a plain dot product, so it equals the cosine only if both
// vectors have length 1. The threshold is inclusive: with 0.5, a score of exactly 0.5 stays.
db::SqlResult<std::vector<ScoredChunk>> best_chunks_of_notes(db::Connection& conn, std::span<const float> query,
                                                             float threshold, std::span<const std::string> ids,
                                                             std::size_t k) {
  // A scan of this many notes reads some 100 MB of vectors, at a few chunks a note.
  constexpr std::size_t kMappedScanNotes = 10000;
  std::optional<db::MemoryMapScope> unmapped;
  if (ids.size() > kMappedScanNotes) unmapped.emplace(conn, false);
  std::unordered_map<std::string, ScoredChunk> best;
  // The ids go out in pieces to bound the number of parameters in a statement. The map of best
  // chunks lives across the pieces, so a note named in two of them still gives one result.
  for (std::size_t start = 0; start < ids.size(); start += kSearchIdsPerStatement) {
    const auto piece = ids.subspan(start, std::min(kSearchIdsPerStatement, ids.size() - start));
    auto r = conn.for_each_row(
        fmt::format("SELECT c.note_id, c.heading_path, c.content_preview, e.vec FROM chunks c JOIN chunk_embeddings e "
                    "ON e.content_hash = c.content_hash WHERE e.status = 'active' AND e.vec IS NOT NULL AND "
                    "c.deleted_at IS NULL AND c.note_id IN ({})",
                    db::placeholders(piece.size())),
        [&](const db::Row& row) -> db::SqlResult<void> {
          auto v = row.read<std::string, std::optional<std::string>, std::optional<std::string>, db::Blob>();
          if (!v) return base::fail(v.error());
          auto& [note_id, heading, preview, blob] = *v;
          const std::vector<float> vec = decode_vector(blob);
          // Vectors of another length can't be compared with the query and are passed over without
          // an error.
          if (vec.size() != query.size()) return {};
          float score = 0.0f;
          for (std::size_t i = 0; i < vec.size(); ++i) score += query[i] * vec[i];
          if (score < threshold) return {};
          auto it = best.find(note_id);
          if (it == best.end() || score > it->second.score) {
            best.insert_or_assign(note_id, ScoredChunk{note_id, preview.value_or(""), heading.value_or(""), score});
          }
          return {};
        },
        piece);
    if (!r) return base::fail(r.error());
  }
  std::vector<ScoredChunk> out;
  out.reserve(best.size());
  for (auto& [id, chunk] : best) out.push_back(std::move(chunk));
  // Equal scores are ordered by note id; otherwise their order, and which of them survive the cut
  // to k, would depend on how the hash map iterates.
  std::sort(out.begin(), out.end(), [](const ScoredChunk& a, const ScoredChunk& b) {
    return a.score != b.score ? a.score > b.score : a.note_id < b.note_id;
  });
  if (out.size() > k) out.resize(k);
  return out;
}

// Accepts the text only if all of it is a number: "0.5" and "+0.5" give 0.5, while "0.5 ", "+-1"
// and a value too large for a float give nothing. It sets no range, so "inf" and "nan" pass here
// and are left to the caller to judge.
std::optional<float> parse_threshold(const std::string& text) {
  std::string_view s = text;
  // Rust-style float text: an optional sign, digits with optional fraction and exponent, or the
  // inf/infinity/nan words. from_chars refuses a leading '+', so it is taken here.
  if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  float value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

float load_semantic_threshold(const Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return kDefaultSemanticThreshold;
  return load_semantic_threshold(**conn);
}

// Falls back to the default when the query fails, the key is missing, the text is no number or the
// value lies outside 0 to 1, so a bad setting never surfaces as an error.
float load_semantic_threshold(db::Connection& conn) {
  auto text = conn.query_optional<std::string>("SELECT value FROM app_meta WHERE key = 'semantic_threshold'");
  if (!text || !*text) return kDefaultSemanticThreshold;
  auto value = parse_threshold(**text);
  // The range test is written as a negation so that NaN, for which both comparisons are false, is
  // turned down as well.
  if (!value || !(*value >= 0.0f && *value <= 1.0f)) return kDefaultSemanticThreshold;
  return *value;
}

}  // namespace velloran::core
