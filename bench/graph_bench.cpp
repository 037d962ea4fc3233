// graph_data on a vault of 10,000 notes (three tags and two links each), called through the
// dispatcher as the graph view calls it: answered from the cache, and computed afresh with the
// cache emptied before every call. Beside them, the floor on the same data: the two statements
// stepped through alone, reading each column once.
#include <benchmark/benchmark.h>

#include <fstream>

#include "bench/desktop_fixture.h"
#include "core/graph.h"

namespace {

namespace fs = std::filesystem;
using namespace velloran;

constexpr int kNotes = 10000;

bench::DesktopFixture* g = nullptr;

void setup() {
  g = new bench::DesktopFixture("graph_bench");
  const fs::path root = g->vault_folder();
  for (int i = 0; i < kNotes; ++i) {
    const fs::path file = root / fmt::format("f{:02}", i % 100) / fmt::format("note{:05}.md", i);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << fmt::format("# Note {}\n\n#t{} #g{} #all [[note{:05}]] [[note{:05}]]\n", i, i % 30, i % 7,
                                       (i + 1) % kNotes, (i * 7 + 3) % kNotes);
  }
  g->open();
  const auto graph = g->call("graph_data");
  if (graph["nodes"].size() != static_cast<std::size_t>(kNotes) || graph["edges"].size() < 19000u) {
    g->die(fmt::format("unexpected graph: {} nodes, {} edges", graph["nodes"].size(), graph["edges"].size()));
  }
}

void empty_cache() {
  auto slot = g->state().vault().read();
  *(*slot)->graph_cache->write() = std::nullopt;
}

void BM_GraphDataCached(benchmark::State& st) {
  g->call("graph_data");
  for (auto _ : st) benchmark::DoNotOptimize(g->call("graph_data"));
}
BENCHMARK(BM_GraphDataCached)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GraphDataComputed(benchmark::State& st) {
  for (auto _ : st) {
    empty_cache();
    benchmark::DoNotOptimize(g->call("graph_data"));
  }
}
BENCHMARK(BM_GraphDataComputed)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of a computed answer: both statements, every column read once, nothing built.
void BM_GraphStatementsAlone(benchmark::State& st) {
  core::Pool pool = g->pool();
  for (auto _ : st) {
    auto conn = pool.acquire();
    std::size_t bytes = 0;
    auto nodes = (*conn)->query<std::string, std::optional<std::string>, std::optional<std::string>, std::int64_t>(core::kGraphNodeSql);
    auto edges = (*conn)->query<std::string, std::string>(core::kGraphEdgeSql);
    bytes += nodes->size() + edges->size();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_GraphStatementsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { velloran::bench::run_benchmarks(argc, argv, setup); }
