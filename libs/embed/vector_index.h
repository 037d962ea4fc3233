// The in-memory HNSW index over the active chunk vectors, keyed by the chunks' content hashes:
// built from rows on several threads, then kept current by applying the vectors stored and
// removed since (new points are added, removed ones marked and left out of every search), and
// rebuilt only when marked points pile up. Searched by cosine similarity. Searches may run on
// several threads at once; a change waits for them and they wait for it.
//
// The graph holds one copy of each vector (unit length, 32-bit floats), with its links: about
// 1.05 times the vectors' own size. A build links the points by 8-bit codes of the vectors, a
// quarter of the bytes to compare, and then gives the graph the vectors themselves; at no moment
// does it hold the vectors twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velloran::embed {

namespace detail {
class Stager;
}

struct VectorHit {
  std::string content_hash;
  float score;  // 1 - cosine distance
};

// A content hash and its vector.
using VectorRow = std::pair<std::string, std::vector<float>>;

// What changed among the stored vectors: rows stored since (a new hash, or a new vector for a
// hash held already) and hashes no longer stored.
struct VectorChanges {
  std::vector<VectorRow> stored;
  std::vector<std::string> removed;
};

class VectorIndex {
 public:
  VectorIndex();
  VectorIndex(VectorIndex&&) noexcept;
  VectorIndex& operator=(VectorIndex&&) noexcept;
  ~VectorIndex();

  // Points a search can find.
  std::size_t size() const;
  // Number of values per vector (0 while the index has never held a usable vector).
  std::size_t dimension() const;
  // Hashes the index accounts for: its searchable points and the rows left out of the graph
  // because their vectors cannot be compared (see build_vector_index).
  std::size_t held() const;
  bool holds(const std::string& content_hash) const;
  std::vector<std::string> held_hashes() const;
  // Removed points whose slots the graph still holds.
  std::size_t marked() const;

  struct State;
  friend struct IndexAccess;

 private:
  std::unique_ptr<State> state_;
};

// Cosine distance as the index computes it: products in single precision summed in double;
// 1 - dot / sqrt(|a|^2 |b|^2), raised to 0 when negative. A vector of all zeros has no direction:
// its distance to anything is 1 (similarity 0).
float cosine_distance(const float* a, const float* b, std::size_t n);

// Where a build's time went after the rows were read, for its log line.
struct VectorBuildTimes {
  std::int64_t link_ms = 0;   // linking the points by their codes, what was left once the rows were in
  std::int64_t exact_ms = 0;  // the codes traded for the vectors themselves
};

// Builds an index from rows handed in one at a time, each vector copied straight into the
// index's own store: a build holds no second copy of the vectors. Rows whose vectors are empty,
// hold non-finite values or have another length than the first usable row are held but left out
// of the graph. Of two rows with one hash the later counts.
class VectorIndexBuilder {
 public:
  // `expected_rows`: how many rows are coming, if known (room is made for them at once).
  explicit VectorIndexBuilder(std::size_t expected_rows = 0);
  ~VectorIndexBuilder();
  VectorIndexBuilder(const VectorIndexBuilder&) = delete;
  VectorIndexBuilder& operator=(const VectorIndexBuilder&) = delete;

  // Links the rows into the graph on `threads` threads (0: one per processor) as they are added,
  // the expected ones at least, so that reading the rows and linking them overlap; finish then
  // waits for those threads. Called before the first row; without it, finish links every row.
  void link_while_adding(unsigned threads = 0, std::stop_token stop = {});

  void add(std::string_view content_hash, std::span<const float> vector);
  // The same with the vector as stored: little-endian 32-bit floats; 1 to 3 trailing bytes are
  // ignored.
  void add_encoded(std::string_view content_hash, std::span<const std::uint8_t> vector);

  // Links the points on `threads` threads (0: one per processor); 16 links per node, 200
  // candidates while inserting, layers drawn at random (seeded from the operating system). A
  // build that runs out of memory or is stopped through `stop` gives an index fit only to be
  // dropped; `complete` says which. `times`, when given, receives where the time went.
  VectorIndex finish(unsigned threads = 0, std::stop_token stop = {}, bool* complete = nullptr,
                     VectorBuildTimes* times = nullptr);

 private:
  std::unique_ptr<VectorIndex> index_;
  std::unique_ptr<detail::Stager> stager_;
};

// A build from a list of rows (see VectorIndexBuilder).
VectorIndex build_vector_index(const std::vector<VectorRow>& rows, unsigned threads = 0, std::stop_token stop = {},
                               bool* complete = nullptr);

struct AppliedChanges {
  std::size_t added = 0;     // points inserted or given a new vector
  std::size_t removed = 0;   // points marked, and unusable rows dropped
  // False when the graph could not grow or `stop` was requested: the index then holds an
  // unknown part of the change and is fit only to be dropped.
  bool complete = true;
};

// Brings the index in line with a change: removed hashes first, then the stored rows (a hash held
// already gets the new vector; a removed hash that comes back reuses its slot). The same rules
// for unusable vectors as in a build.
AppliedChanges apply_vector_changes(VectorIndex& index, const VectorChanges& changes, unsigned threads = 1,
                                    std::stop_token stop = {});

// True when so many removed points are still marked in the graph that a fresh build pays.
bool vector_index_needs_rebuild(const VectorIndex& index);

// The `k` nearest rows with a score of at least `min_score`, best first; search breadth
// max(4k, 50). A query of all zeros, or of another length than the index's vectors, finds
// nothing.
std::vector<VectorHit> search_vector_index(const VectorIndex& index, const std::vector<float>& query, std::size_t k,
                                           float min_score);

}  // namespace velloran::embed
