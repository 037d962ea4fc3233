/*
 * Scores a layout by comparing, for each point, its nearest points among the original vectors with
 * its nearest points among the drawn positions. Dot products are computed for a block of points at
 * a time, which bounds the product buffer, and nearest picks both neighbour sets. Neighbours found
 * only in the layout add to a penalty that is finally scaled into the score.
 */
#include "search/layout_quality.h"

#include <cblas.h>

#include <algorithm>
#include <numeric>

namespace velloran::search {
namespace {

constexpr std::size_t kBlock = 256;

// The indexes of the k smallest values of `d` other than `self`, ties by index.
std::vector<std::size_t> nearest(const std::vector<float>& d, std::size_t self, std::size_t k,
                                 std::vector<std::size_t>& scratch) {
  scratch.resize(d.size());
  std::iota(scratch.begin(), scratch.end(), std::size_t{0});
  // Takes self out of the candidates, which leaves d.size() - 1 of them; k must lie between 1 and
  // that count.
  std::swap(scratch[self], scratch.back());
  scratch.pop_back();
  auto closer = [&](std::size_t a, std::size_t b) { return d[a] != d[b] ? d[a] < d[b] : a < b; };
  // This only partitions: the k nearest come first, in no particular order among themselves.
  std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(k - 1), scratch.end(), closer);
  return {scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(k)};
}

}  // namespace

double trustworthiness(std::span<const std::vector<float>> vectors,
                       std::span<const std::pair<float, float>> positions, std::size_t k) {
  const std::size_t n = std::min(vectors.size(), positions.size());
  // n == 0 is tested first because 2 * n - 1 would wrap. With n = 6, k = 3 is scored (9 < 11) and
  // k = 4 is not (12 >= 11).
  if (n == 0 || k == 0 || 3 * k >= 2 * n - 1) return 1.0;
  std::size_t width = 1;
  for (std::size_t i = 0; i < n; ++i) width = std::max(width, vectors[i].size());
  std::vector<float> rows(n * width, 0.0f);
  std::vector<float> squared_norm(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    std::copy(vectors[i].begin(), vectors[i].end(), rows.begin() + static_cast<std::ptrdiff_t>(i * width));
    for (float x : vectors[i]) squared_norm[i] += x * x;
  }

  std::vector<float> products(kBlock * n);
  std::vector<float> original(n), laid_out(n);
  std::vector<std::size_t> scratch;
  std::vector<char> is_original_neighbour(n, 0);
  double penalty = 0.0;
  for (std::size_t first = 0; first < n; first += kBlock) {
    const std::size_t count = std::min(kBlock, n - first);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(count), static_cast<int>(n),
                static_cast<int>(width), 1.0f, rows.data() + first * width, static_cast<int>(width),
                rows.data(), static_cast<int>(width), 0.0f, products.data(), static_cast<int>(n));
    for (std::size_t r = 0; r < count; ++r) {
      const std::size_t i = first + r;
      for (std::size_t j = 0; j < n; ++j) {
        // |a - b|^2 = |a|^2 + |b|^2 - 2ab: for {1} and {5} that is 1 + 25 - 10 = 16. Only the
        // order matters, so no root is taken.
        original[j] = squared_norm[i] + squared_norm[j] - 2.0f * products[r * n + j];
        const float dx = positions[i].first - positions[j].first;
        const float dy = positions[i].second - positions[j].second;
        laid_out[j] = dx * dx + dy * dy;
      }
      const auto truly_near = nearest(original, i, k, scratch);
      for (std::size_t j : truly_near) is_original_neighbour[j] = 1;
      for (std::size_t j : nearest(laid_out, i, k, scratch)) {
        if (is_original_neighbour[j]) continue;
        // Rank of j among i's neighbours in the original space, 1 for the nearest.
        std::size_t rank = 1;
        for (std::size_t l = 0; l < n; ++l) {
          if (l != i && l != j && (original[l] < original[j] || (original[l] == original[j] && l < j))) ++rank;
        }
        // j is not among the k nearest under the same order and tie rule, which puts its rank
        // above k; rank 5 with k = 1 adds 4.
        penalty += static_cast<double>(rank - k);
      }
      for (std::size_t j : truly_near) is_original_neighbour[j] = 0;
    }
  }
  const double nk = static_cast<double>(n) * static_cast<double>(k);
  return 1.0 - 2.0 / (nk * (2.0 * static_cast<double>(n) - 3.0 * static_cast<double>(k) - 1.0)) * penalty;
}

}  // namespace velloran::search
