// Whole-program benchmark of the vector-map layout: for N synthetic embedding-like vectors
// (unit length, dimension 768, grouped around topics) it times layout_vector_map and the graph
// embedding alone, runs umap-js on the same vectors in the same run, and reports the time and
// the trustworthiness at 15 neighbours of both layouts.
// Usage: vecmap_bench [N ...]   (default 500 2000 5000)
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "search/cluster.h"
#include "search/graph_embed.h"
#include "search/knn_graph.h"
#include "search/layout_quality.h"

namespace fs = std::filesystem;
using namespace velloran::search;

namespace {

// Works through the requested sizes one at a time, printing a table row for each. The vectors are
// generated from fixed seeds and handed unchanged to the full layout, to the graph path and,
// through a binary file, to a Node process. Clocks run around the in-process layouts only, while
// the peer reports its own time in its output. Trustworthiness is computed outside the timed
// spans, from positions that must stay in the order of the input vectors. A failed peer run costs
// that size its row and turns the exit status to 1, but later sizes still run.
constexpr std::size_t kDim = 768;
constexpr std::size_t kTopics = 24;
constexpr std::uint64_t kSeed = 20240611;

using Vectors = std::vector<std::vector<float>>;
using Positions = std::vector<std::pair<float, float>>;

// Scales v in place to length 1. The vector must not be all zeros, since the factor is one over
// its length. The squares are summed in double so that 768 small terms lose little precision.
void normalise(std::vector<float>& v) {
  double s = 0.0;
  for (float x : v) s += static_cast<double>(x) * x;
  const auto inv = static_cast<float>(1.0 / std::sqrt(s));
  for (float& x : v) x *= inv;
}

// Topics of unequal size, each a random direction; a note is its topic's direction plus noise,
// and some notes mix two topics, as real notes do.
Vectors embeddings(std::size_t n, std::uint32_t seed) {
  // Every draw comes from this one generator, so a seed fixes the whole set, and adding or
  // reordering draws changes all vectors after that point.
  std::mt19937 gen(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  Vectors topics(kTopics, std::vector<float>(kDim));
  for (auto& t : topics) {
    for (float& x : t) x = normal(gen);
    normalise(t);
  }
  Vectors out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The power pushes draws towards low topic numbers, which makes the sizes unequal: a draw of
    // 0.5 gives 24 * 0.354 = 8.49, topic 8. Topic 0 gets about 12% of the notes, topic 23 about
    // 3%.
    const auto topic = static_cast<std::size_t>(kTopics * std::pow(uniform(gen), 1.5f));
    std::vector<float> v = topics[topic];
    if (uniform(gen) < 0.15f) {
      // The second topic may be the same as the first; the mix then leaves v as it was, because
      // 0.6 + 0.4 = 1.
      const auto& other = topics[static_cast<std::size_t>(uniform(gen) * kTopics) % kTopics];
      for (std::size_t c = 0; c < kDim; ++c) v[c] = 0.6f * v[c] + 0.4f * other[c];
    }
    // Small per component but large in sum: over 768 components the noise has a length of about
    // 0.045 * 27.7 = 1.25, more than the unit topic direction. An unmixed note ends with a cosine
    // of about 0.63 to its topic.
    for (float& x : v) x += 0.045f * normal(gen);
    normalise(v);
    out.push_back(std::move(v));
  }
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct PeerRun {
  double seconds = 0.0;
  Positions positions;
};

// Exchanges data with the script through two files in dir and one line on its standard output.
// Gives nullopt when the module is missing, the process fails, no line arrives or the positions
// file is too short.
std::optional<PeerRun> run_umap_js(const Vectors& vectors, const fs::path& dir) {
  const fs::path modules = fs::path(VELLORAN_SOURCE_DIR) / "tests/peers/node_modules";
  const fs::path script = fs::path(VELLORAN_SOURCE_DIR) / "bench/vecmap/umap_peer.mjs";
  if (!fs::exists(modules / "umap-js")) {
    fmt::print(stderr, "umap-js is missing under {}: run scripts/bootstrap\n", modules.string());
    return std::nullopt;
  }
  const fs::path input = dir / "vectors.bin";
  const fs::path output = dir / "positions.bin";
  {
    // The file is two 32-bit values, count and dimension, then the rows as raw floats in native
    // byte order. The enclosing block closes the stream, so everything is on disk before the
    // script starts.
    std::ofstream f(input, std::ios::binary);
    const std::uint32_t header[2] = {static_cast<std::uint32_t>(vectors.size()), static_cast<std::uint32_t>(kDim)};
    f.write(reinterpret_cast<const char*>(header), sizeof header);
    for (const auto& v : vectors) f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
  }
  // The seed is reduced to a smaller number, here 20240611 % 1000003 = 240551, and stays the same
  // for every size.
  const std::string command = fmt::format("node '{}' '{}' '{}' '{}' {}", script.string(), modules.string(),
                                          input.string(), output.string(), kSeed % 1000003);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  char line[128] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  // pclose comes first in the condition so that the process is waited for even when it printed
  // nothing.
  if (pclose(pipe) != 0 || !got) return std::nullopt;

  PeerRun run;
  // The script's line is in milliseconds.
  run.seconds = std::atof(line) / 1000.0;
  std::ifstream f(output, std::ios::binary);
  std::vector<float> xy(vectors.size() * 2);
  f.read(reinterpret_cast<char*>(xy.data()), static_cast<std::streamsize>(xy.size() * 4));
  // A read that ends early sets the fail state, so a file with fewer than two floats per vector is
  // rejected here.
  if (!f) return std::nullopt;
  for (std::size_t i = 0; i < vectors.size(); ++i) run.positions.emplace_back(xy[2 * i], xy[2 * i + 1]);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::strtoul(argv[i], nullptr, 10)));
  if (sizes.empty()) sizes = {500, 2000, 5000};

  // The process id keeps runs going on at the same time from overwriting each other's exchange
  // files.
  const fs::path dir = fs::temp_directory_path() / fmt::format("vecmap_bench_{}", ::getpid());
  fs::create_directories(dir);
  fmt::print("vector map, dimension {}, {} topics, {} hardware threads (index insertion only)\n", kDim, kTopics,
             std::thread::hardware_concurrency());
  fmt::print("{:>6}  {:>12}  {:>12}  {:>12}  {:>10}  {:>12}  {:>10}  {:>8}\n", "N", "layout s", "graph s",
             "umap-js s", "ratio", "T15 ours", "T15 umap", "edges");
  int status = 0;
  for (std::size_t n : sizes) {
    // Seeding with n makes the vectors of a size independent of which other sizes are run.
    const Vectors vectors = embeddings(n, static_cast<std::uint32_t>(n));

    auto start = std::chrono::steady_clock::now();
    const VectorLayout layout = layout_vector_map(vectors, {.seed = kSeed});
    const double layout_seconds = seconds_since(start);

    // The positions step of the graph path alone, the part comparable with umap-js.
    std::vector<float> rows;
    // The rows are copied into one contiguous block before the clock restarts, so graph_seconds
    // covers the neighbour graph and its embedding but not this copy.
    rows.reserve(n * kDim);
    for (const auto& v : vectors) rows.insert(rows.end(), v.begin(), v.end());
    start = std::chrono::steady_clock::now();
    const auto knn = build_knn_graph({rows.data(), n, kDim, kDim}, {});
    const auto embedded = knn ? embed_graph(*knn, kSeed) : std::nullopt;
    const double graph_seconds = seconds_since(start);

    // Quality is measured on the full layout's positions; the graph path's own result is used only
    // to tell whether it succeeded.
    const double ours = trustworthiness(vectors, layout.positions, 15);
    const auto peer = run_umap_js(vectors, dir);
    if (!peer) {
      fmt::print(stderr, "umap-js run failed for N = {}\n", n);
      status = 1;
      continue;
    }
    const double theirs = trustworthiness(vectors, peer->positions, 15);
    // The ratio divides the peer's time by graph_seconds, not by layout_seconds: 12 s against 0.5
    // s prints 24.0x.
    fmt::print("{:>6}  {:>12.3f}  {:>12.3f}  {:>12.3f}  {:>9.1f}x  {:>12.4f}  {:>10.4f}  {:>8}{}\n", n,
               layout_seconds, graph_seconds, peer->seconds, peer->seconds / graph_seconds, ours, theirs,
               layout.edges.size(), embedded ? "" : "  (graph path failed)");
    std::fflush(stdout);
  }
  fs::remove_all(dir);
  return status;
}
