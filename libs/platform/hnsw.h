// The approximate-nearest-neighbour graph (HNSW) behind the vector index and the vector map's
// neighbour graph. This module is the only place that includes hnswlib, whose headers define
// globals that would clash in a program holding two users of it. The distances run on kernels
// of our own, picked once per process: AVX2 with FMA when the processor and the operating
// system support them, the base x86-64 instructions otherwise.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

namespace velloran::platform {

enum class HnswDistance {
  InnerProduct,  // 1 - a·b: the cosine distance of unit vectors
  SquaredL2,     // |a - b|²
};

// How the graph keeps its points. Float32 keeps the vectors as given. Int8 keeps each as 8-bit
// codes with one scale (its largest magnitude over 127): a quarter of the memory, compared with
// integer products, so linking a new point reads a quarter of the bytes. Its distances are
// within about 1e-3 of the exact ones: enough to choose neighbours, not to rank answers, so a
// graph built that way is given its exact vectors afterwards (store_float32). Int8 goes with the
// inner-product distance only.
enum class HnswStorage { Float32, Int8 };

struct HnswSettings {
  std::size_t dim = 0;
  HnswDistance distance = HnswDistance::InnerProduct;
  HnswStorage storage = HnswStorage::Float32;
  std::size_t links = 16;             // links per node and layer (twice as many on the bottom layer)
  std::size_t ef_construction = 200;  // candidate list while inserting
  std::size_t seed = 100;             // draws the layers of new points
};

struct HnswNeighbour {
  float distance;
  std::size_t label;
};

// One graph. Points are stored under labels the caller chooses. Searches may run on several
// threads at once, and so may additions; anything else (marking, growing, or a search while
// points are added) needs the graph to itself: the owner serialises it.
class HnswGraph {
 public:
  // Nothing when `dim` is 0, the storage does not go with the distance, or the memory for
  // `capacity` points cannot be had.
  static std::optional<HnswGraph> create(const HnswSettings& settings, std::size_t capacity);

  HnswGraph(HnswGraph&&) noexcept;
  HnswGraph& operator=(HnswGraph&&) noexcept;
  ~HnswGraph();

  std::size_t dim() const;
  std::size_t capacity() const;
  // Points stored, marked ones included.
  std::size_t count() const;
  std::size_t marked() const;

  // Stores the point under `label`; a label already stored gets the new vector and is searchable
  // again if it was marked. False when the graph is full or out of memory.
  bool add(const float* point, std::size_t label);
  // Adds `n` points, `point(i)` giving the i-th vector and its label (no vector: nothing to add),
  // on `threads` threads (0: one per processor); `point` may wait for its vector. Stops early,
  // answering false, when `stop` is requested or an addition fails.
  bool add_all(std::size_t n, const std::function<std::pair<const float*, std::size_t>(std::size_t)>& point,
               unsigned threads, std::stop_token stop = {});
  // Leaves the point out of every later search; its slot stays taken. False for a label that
  // is not stored or already marked.
  bool mark(std::size_t label);
  // Room for `capacity` points (never less than count()). False when out of memory.
  bool reserve(std::size_t capacity);

  // From Int8 to Float32 storage, the links kept as they are: every point's codes are replaced by
  // the vector `vector(label)` gives (zeros for nullptr), asked for in ascending label order;
  // `copied(label)`, when given, follows each once its vector has been taken, so that a caller
  // can free what it kept. False when out of memory, with nothing changed and nothing asked for;
  // true at once for a graph that stores Float32 already.
  bool store_float32(const std::function<const float*(std::size_t label)>& vector,
                     const std::function<void(std::size_t label)>& copied = {});

  // The `k` nearest unmarked points, nearest first, searching with a candidate list of
  // max(k, breadth).
  std::vector<HnswNeighbour> search(const float* query, std::size_t k, std::size_t breadth) const;

 private:
  struct Impl;
  explicit HnswGraph(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The distance of two vectors of `n` values as the graph computes it.
float hnsw_distance(HnswDistance distance, const float* a, const float* b, std::size_t n);

// Which kernels this process runs: "avx2-fma" or "baseline".
std::string_view hnsw_kernels();

}  // namespace velloran::platform
