#include "search/knn_graph.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

// hnswlib defines a few CPU-detection functions outside any namespace and without `inline`;
// give them names of our own so that another translation unit including hnswlib links too.
#include <cpuid.h>
#include <stdint.h>
#include <x86intrin.h>
#define cpuid velloran_search_hnsw_cpuid
#define xgetbv velloran_search_hnsw_xgetbv
#define AVXCapable velloran_search_hnsw_avx_capable
#define AVX512Capable velloran_search_hnsw_avx512_capable
#include <hnswlib/hnswlib.h>
#undef cpuid
#undef xgetbv
#undef AVXCapable
#undef AVX512Capable

namespace velloran::search {
namespace {

constexpr std::size_t kLinks = 48;
constexpr std::size_t kConstructionWidth = 100;
// Search width of the neighbour queries: well above 16 results for a near-exact graph.
constexpr std::size_t kQueryWidth = 64;

// Squared Euclidean distance for the index. Built twice, for AVX2 with FMA and for the base
// instruction set, and picked at load time by the processor; sixteen running sums let the
// compiler fill two vector registers.
__attribute__((target_clones("arch=x86-64-v3", "default"))) float squared_l2(const void* a, const void* b,
                                                                            const void* dim) {
  const auto* x = static_cast<const float*>(a);
  const auto* y = static_cast<const float*>(b);
  const std::size_t n = *static_cast<const std::size_t*>(dim);
  float acc[16] = {};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (std::size_t l = 0; l < 16; ++l) {
      const float d = x[i + l] - y[i + l];
      acc[l] += d * d;
    }
  }
  float sum = 0.0f;
  for (; i < n; ++i) {
    const float d = x[i] - y[i];
    sum += d * d;
  }
  for (float v : acc) sum += v;
  return sum;
}

class EuclideanSpace final : public hnswlib::SpaceInterface<float> {
 public:
  explicit EuclideanSpace(std::size_t dim) : dim_(dim) {}
  std::size_t get_data_size() override { return dim_ * sizeof(float); }
  hnswlib::DISTFUNC<float> get_dist_func() override { return &squared_l2; }
  void* get_dist_func_param() override { return &dim_; }

 private:
  std::size_t dim_;
};

bool all_finite(const PointRows& points) {
  for (std::size_t i = 0; i < points.rows; ++i) {
    const float* r = points.row(i);
    for (std::size_t c = 0; c < points.dim; ++c) {
      if (!std::isfinite(r[c])) return false;
    }
  }
  return true;
}

// Inserts every point, spreading the points over `threads` workers that take them in order.
bool insert_all(hnswlib::HierarchicalNSW<float>& index, const PointRows& points, unsigned threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    try {
      for (std::size_t i = next++; i < points.rows && !failed; i = next++) {
        index.addPoint(points.row(i), static_cast<hnswlib::labeltype>(i));
      }
    } catch (const std::exception&) {
      failed = true;
    }
  };
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  }
  return !failed;
}

}  // namespace

std::optional<KnnGraph> build_knn_graph(const PointRows& points, const KnnOptions& options) {
  const std::size_t n = points.rows;
  if (n < 2 || points.dim == 0 || options.neighbours == 0 || !all_finite(points)) {
    return std::nullopt;
  }
  const std::size_t k = std::min(options.neighbours, n - 1);
  unsigned threads = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
  threads = static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, n));

  KnnGraph graph;
  try {
    EuclideanSpace space(points.dim);
    auto index = std::make_unique<hnswlib::HierarchicalNSW<float>>(&space, n, kLinks,
                                                                   kConstructionWidth);
    if (!insert_all(*index, points, threads)) return std::nullopt;
    index->setEf(std::max(kQueryWidth, k + 1));

    graph.offsets.reserve(n + 1);
    graph.ids.reserve(n * k);
    graph.distances.reserve(n * k);
    graph.offsets.push_back(0);
    for (std::size_t i = 0; i < n; ++i) {
      auto found = index->searchKnnCloserFirst(points.row(i), k + 1);
      std::size_t taken = 0;
      for (const auto& [squared, label] : found) {
        // The point itself is usually the first hit; among duplicates it may be missing, and
        // then the k nearest others are taken.
        if (label == i || taken == k) continue;
        graph.ids.push_back(static_cast<std::uint32_t>(label));
        graph.distances.push_back(std::sqrt(std::max(squared, 0.0f)));
        ++taken;
      }
      if (taken == 0) return std::nullopt;
      graph.offsets.push_back(graph.ids.size());
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return graph;
}

}  // namespace velloran::search
