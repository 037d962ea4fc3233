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
    hnswlib::L2Space space(points.dim);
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
