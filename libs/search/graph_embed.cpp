#include "search/graph_embed.h"

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace velloran::search {

std::uint64_t SplitMix64::next() {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

double SplitMix64::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double SplitMix64::normal() {
  const double u1 = 1.0 - uniform();  // (0, 1]: the logarithm stays finite
  const double u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

std::size_t SplitMix64::below(std::size_t bound) {
  // Multiply-shift instead of a division; exact enough for any bound below 2^32.
  if (bound <= 0xffffffffULL) return static_cast<std::size_t>(((next() >> 32) * bound) >> 32);
  return static_cast<std::size_t>(next() % bound);
}

namespace {

// Curve 1 / (1 + a d^(2b)) of the low-dimensional similarity, fitted for a minimum distance of
// 0.1 and a spread of 1.
constexpr float kCurveA = 1.5769434603113077f;
constexpr float kCurveB = 0.8950608781227859f;
constexpr float kRepulsion = 1.0f;
constexpr int kNegativeSamples = 5;
constexpr float kGradientClip = 4.0f;
constexpr float kInitialScale = 10.0f;
constexpr double kInitialNoise = 1e-4;
// Randomized SVD: columns beyond the three wanted vectors, and subspace iterations.
constexpr std::size_t kOversampling = 10;
constexpr int kSubspaceIterations = 16;

struct Entry {
  std::uint32_t row;
  std::uint32_t column;
  float weight;
};

// sigma of one point: the bandwidth at which the neighbours' memberships sum to log2(k).
double smooth_sigma(const float* d, std::size_t count, double rho) {
  const double target = std::log2(static_cast<double>(count));
  double lo = 0.0;
  double hi = std::numeric_limits<double>::infinity();
  double mid = 1.0;
  for (int iter = 0; iter < 64; ++iter) {
    double sum = 0.0;
    for (std::size_t j = 0; j < count; ++j) {
      const double excess = d[j] - rho;
      sum += excess > 0.0 ? std::exp(-excess / mid) : 1.0;
    }
    if (std::abs(sum - target) < 1e-5) break;
    if (sum > target) {
      hi = mid;
      mid = (lo + hi) / 2.0;
    } else {
      lo = mid;
      mid = std::isinf(hi) ? mid * 2.0 : (lo + hi) / 2.0;
    }
  }
  return mid;
}

FuzzyGraph from_sorted_entries(std::size_t n, const std::vector<Entry>& entries) {
  FuzzyGraph g;
  g.offsets.assign(n + 1, 0);
  g.columns.reserve(entries.size());
  g.weights.reserve(entries.size());
  for (const Entry& e : entries) {
    ++g.offsets[e.row + 1];
    g.columns.push_back(e.column);
    g.weights.push_back(e.weight);
  }
  for (std::size_t i = 0; i < n; ++i) g.offsets[i + 1] += g.offsets[i];
  return g;
}

// Drops the edges lighter than `floor`; they would be sampled less than once.
FuzzyGraph prune(const FuzzyGraph& g, float floor) {
  std::vector<Entry> kept;
  kept.reserve(g.columns.size());
  for (std::size_t i = 0; i < g.size(); ++i) {
    for (std::size_t e = g.offsets[i]; e < g.offsets[i + 1]; ++e) {
      if (g.weights[e] >= floor) kept.push_back({static_cast<std::uint32_t>(i), g.columns[e], g.weights[e]});
    }
  }
  return from_sorted_entries(g.size(), kept);
}

// Column-major n x l matrices; y = (x + D^-1/2 W D^-1/2 x) / 2, the lazy walk whose eigenvalues
// lie in [0, 1], so that its largest singular vectors are the wanted eigenvectors.
void apply_lazy_walk(const FuzzyGraph& g, const std::vector<float>& inv_sqrt_degree, std::size_t l,
                     const std::vector<float>& x, std::vector<float>& y) {
  const std::size_t n = g.size();
  y.assign(n * l, 0.0f);
  for (std::size_t c = 0; c < l; ++c) {
    const float* xc = x.data() + c * n;
    float* yc = y.data() + c * n;
    for (std::size_t i = 0; i < n; ++i) {
      float sum = 0.0f;
      for (std::size_t e = g.offsets[i]; e < g.offsets[i + 1]; ++e) {
        const std::uint32_t j = g.columns[e];
        sum += g.weights[e] * inv_sqrt_degree[j] * xc[j];
      }
      yc[i] = 0.5f * (xc[i] + inv_sqrt_degree[i] * sum);
    }
  }
}

// Replaces the columns of the column-major n x l matrix by an orthonormal basis of their span.
bool orthonormalise(std::vector<float>& a, std::size_t n, std::size_t l) {
  std::vector<float> tau(l);
  const auto rows = static_cast<lapack_int>(n);
  const auto cols = static_cast<lapack_int>(l);
  if (LAPACKE_sgeqrf(LAPACK_COL_MAJOR, rows, cols, a.data(), rows, tau.data()) != 0) return false;
  return LAPACKE_sorgqr(LAPACK_COL_MAJOR, rows, cols, cols, a.data(), rows, tau.data()) == 0;
}

bool all_finite(const std::vector<float>& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

void optimise_layout(const FuzzyGraph& g, int epochs, std::vector<Point2>& emb, SplitMix64& rng) {
  const std::size_t n = g.size();
  const std::size_t m = g.columns.size();
  const float max_weight = *std::max_element(g.weights.begin(), g.weights.end());
  std::vector<std::uint32_t> heads(m);
  std::vector<double> every(m), next(m), every_negative(m), next_negative(m);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t e = g.offsets[i]; e < g.offsets[i + 1]; ++e) {
      heads[e] = static_cast<std::uint32_t>(i);
      // The heaviest edges are sampled every epoch, the others in proportion to their weight.
      every[e] = next[e] = static_cast<double>(max_weight) / g.weights[e];
      every_negative[e] = next_negative[e] = every[e] / kNegativeSamples;
    }
  }
  auto clip = [](float v) { return std::clamp(v, -kGradientClip, kGradientClip); };
  for (int epoch = 0; epoch < epochs; ++epoch) {
    const float alpha = 1.0f - static_cast<float>(epoch) / static_cast<float>(epochs);
    for (std::size_t e = 0; e < m; ++e) {
      if (next[e] > epoch) continue;
      Point2& cur = emb[heads[e]];
      Point2& other = emb[g.columns[e]];
      float dx = cur[0] - other[0];
      float dy = cur[1] - other[1];
      float d2 = dx * dx + dy * dy;
      if (d2 > 0.0f) {
        const float pb = std::exp(kCurveB * std::log(d2));  // d2^b
        const float coeff = (-2.0f * kCurveA * kCurveB * pb / d2) / (kCurveA * pb + 1.0f);
        const float gx = clip(coeff * dx) * alpha;
        const float gy = clip(coeff * dy) * alpha;
        cur[0] += gx;
        cur[1] += gy;
        other[0] -= gx;
        other[1] -= gy;
      }
      next[e] += every[e];

      // Repulsion from random points, all measured from the point's place before any of them
      // moves it: the samples then do not wait on each other.
      const auto negatives = static_cast<long>((epoch - next_negative[e]) / every_negative[e]);
      float push_x = 0.0f;
      float push_y = 0.0f;
      for (long s = 0; s < negatives; ++s) {
        const Point2& far = emb[rng.below(n)];
        dx = cur[0] - far[0];
        dy = cur[1] - far[1];
        d2 = dx * dx + dy * dy;
        if (d2 <= 0.0f) continue;  // the point itself, or one at the same place
        const float pb = std::exp(kCurveB * std::log(d2));
        const float coeff = 2.0f * kRepulsion * kCurveB / ((0.001f + d2) * (kCurveA * pb + 1.0f));
        push_x += clip(coeff * dx);
        push_y += clip(coeff * dy);
      }
      cur[0] += push_x * alpha;
      cur[1] += push_y * alpha;
      if (negatives > 0) next_negative[e] += static_cast<double>(negatives) * every_negative[e];
    }
  }
}

}  // namespace

FuzzyGraph fuzzy_graph(const KnnGraph& knn) {
  const std::size_t n = knn.size();
  double mean_all = 0.0;
  if (!knn.distances.empty()) {
    for (float d : knn.distances) mean_all += d;
    mean_all /= static_cast<double>(knn.distances.size());
  }

  std::vector<Entry> entries;
  entries.reserve(2 * knn.ids.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t begin = knn.offsets[i];
    const std::size_t count = knn.offsets[i + 1] - begin;
    if (count == 0) continue;
    const float* d = knn.distances.data() + begin;
    // rho: distance to the nearest neighbour that is not at the same place.
    double rho = 0.0;
    double mean = 0.0;
    for (std::size_t j = 0; j < count; ++j) {
      if (rho == 0.0 && d[j] > 0.0f) rho = d[j];
      mean += d[j];
    }
    mean /= static_cast<double>(count);
    const double sigma = std::max(smooth_sigma(d, count, rho), 1e-3 * (rho > 0.0 ? mean : mean_all));
    for (std::size_t j = 0; j < count; ++j) {
      const double excess = d[j] - rho;
      const double w = (excess <= 0.0 || sigma == 0.0) ? 1.0 : std::exp(-excess / sigma);
      const std::uint32_t other = knn.ids[begin + j];
      entries.push_back({static_cast<std::uint32_t>(i), other, static_cast<float>(w)});
      entries.push_back({other, static_cast<std::uint32_t>(i), static_cast<float>(w)});
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  // Each ordered pair occurs at most twice: once from each endpoint's neighbour list.
  std::vector<Entry> merged;
  merged.reserve(entries.size());
  for (const Entry& e : entries) {
    if (!merged.empty() && merged.back().row == e.row && merged.back().column == e.column) {
      // In double precision, so that full membership on one side stays exactly 1.
      const double a = merged.back().weight;
      const double b = e.weight;
      merged.back().weight = static_cast<float>(a + b - a * b);
    } else {
      merged.push_back(e);
    }
  }
  return from_sorted_entries(n, merged);
}

std::optional<std::vector<Point2>> spectral_layout(const FuzzyGraph& g, SplitMix64& rng) {
  const std::size_t n = g.size();
  const std::size_t l = std::min(n, 3 + kOversampling);
  if (l < 3) return std::nullopt;

  std::vector<float> inv_sqrt_degree(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    double degree = 0.0;
    for (std::size_t e = g.offsets[i]; e < g.offsets[i + 1]; ++e) degree += g.weights[e];
    if (degree > 0.0) inv_sqrt_degree[i] = static_cast<float>(1.0 / std::sqrt(degree));
  }

  // Range finder: a Gaussian start block, pushed through the operator with re-orthonormalisation.
  std::vector<float> q(n * l);
  for (float& v : q) v = static_cast<float>(rng.normal());
  std::vector<float> y;
  for (int it = 0; it < kSubspaceIterations; ++it) {
    apply_lazy_walk(g, inv_sqrt_degree, l, q, y);
    q.swap(y);
    if (!orthonormalise(q, n, l)) return std::nullopt;
  }

  // B = Q^T A (l x n). A is symmetric, so A Q stored column-major is B stored row-major.
  std::vector<float> b;
  apply_lazy_walk(g, inv_sqrt_degree, l, q, b);
  const auto ln = static_cast<lapack_int>(l);
  const auto nn = static_cast<lapack_int>(n);
  std::vector<float> tau(l);
  if (LAPACKE_sgelqf(LAPACK_ROW_MAJOR, ln, nn, b.data(), nn, tau.data()) != 0) return std::nullopt;
  // B = L Q2, so B's left singular vectors are those of the small triangle L.
  std::vector<float> lower(l * l, 0.0f);  // column-major
  for (std::size_t r = 0; r < l; ++r) {
    for (std::size_t c = 0; c <= r; ++c) lower[c * l + r] = b[r * n + c];
  }
  std::vector<float> singular(l), u(l * l), superb(l);
  float unused_vt = 0.0f;
  if (LAPACKE_sgesvd(LAPACK_COL_MAJOR, 'A', 'N', ln, ln, lower.data(), ln, singular.data(),
                     u.data(), ln, &unused_vt, 1, superb.data()) != 0) {
    return std::nullopt;
  }
  // Eigenvectors of A, largest first: Q U (n x l). Column 0 is the trivial one.
  std::vector<float> vectors(n * 3);
  cblas_sgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nn, 3, ln, 1.0f, q.data(), nn, u.data(),
              ln, 0.0f, vectors.data(), nn);
  if (!all_finite(vectors)) return std::nullopt;

  float max_abs = 0.0f;
  for (std::size_t i = n; i < 3 * n; ++i) max_abs = std::max(max_abs, std::abs(vectors[i]));
  if (!(max_abs > 0.0f)) return std::nullopt;
  const float scale = kInitialScale / max_abs;
  std::vector<Point2> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i][0] = vectors[n + i] * scale + static_cast<float>(rng.normal() * kInitialNoise);
    out[i][1] = vectors[2 * n + i] * scale + static_cast<float>(rng.normal() * kInitialNoise);
  }
  return out;
}

std::optional<std::vector<Point2>> embed_graph(const KnnGraph& knn, std::uint64_t seed) {
  const std::size_t n = knn.size();
  const int epochs = n <= 10000 ? 500 : 200;
  FuzzyGraph g = fuzzy_graph(knn);
  if (g.columns.empty()) return std::nullopt;
  const float max_weight = *std::max_element(g.weights.begin(), g.weights.end());
  if (!(max_weight > 0.0f)) return std::nullopt;
  g = prune(g, max_weight / static_cast<float>(epochs));

  SplitMix64 rng(seed);
  auto emb = spectral_layout(g, rng);
  if (!emb) return std::nullopt;
  optimise_layout(g, epochs, *emb, rng);
  for (const Point2& p : *emb) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::nullopt;
  }
  return emb;
}

}  // namespace velloran::search
