// The vector index's build from rows of 768 values (VELLORAN_BUILD_VECTORS of them, 50,000
// unless told), spread at random over the sphere (the hardest case for the graph) or grouped
// around VELLORAN_BUILD_TOPICS directions as embeddings of texts are: on one thread, which is the
// floor every parallel build is a ratio of, and on every processor. The counter "vectors_per_s"
// is the build's rate.
//
//   flock /tmp/velloran-bench.lock env VELLORAN_BUILD_VECTORS=100000 build/bench/vector_build_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "embed/vector_index.h"

namespace {

using namespace velloran;

std::size_t from_env(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  return text && std::atol(text) > 0 ? static_cast<std::size_t>(std::atol(text)) : fallback;
}

constexpr std::size_t kDim = 768;

const std::vector<embed::VectorRow>& rows() {
  static const std::vector<embed::VectorRow> made = [] {
    const std::size_t n = from_env("VELLORAN_BUILD_VECTORS", 50000);
    const std::size_t topics = from_env("VELLORAN_BUILD_TOPICS", 0);
    std::mt19937 gen(7);
    std::normal_distribution<float> normal;
    const auto random_vector = [&] {
      std::vector<float> v(kDim);
      for (float& x : v) x = normal(gen);
      return v;
    };
    std::vector<std::vector<float>> centres;
    for (std::size_t t = 0; t < topics; ++t) centres.push_back(random_vector());
    std::vector<embed::VectorRow> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto v = random_vector();
      if (topics > 0) {
        const auto& centre = centres[i % topics];
        for (std::size_t d = 0; d < kDim; ++d) v[d] = centre[d] + 0.3F * v[d];
      }
      out.emplace_back(std::to_string(i), std::move(v));
    }
    return out;
  }();
  return made;
}

void BM_VectorIndexBuild(benchmark::State& st) {
  const auto threads = static_cast<unsigned>(st.range(0));
  const auto& input = rows();
  for (auto _ : st) {
    bool complete = false;
    const embed::VectorIndex index = embed::build_vector_index(input, threads, {}, &complete);
    if (!complete || index.size() != input.size()) st.SkipWithError("incomplete build");
  }
  st.counters["vectors_per_s"] =
      benchmark::Counter(static_cast<double>(input.size()) * static_cast<double>(st.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VectorIndexBuild)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(static_cast<int>(std::max(1U, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
