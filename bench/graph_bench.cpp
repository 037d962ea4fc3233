// graph_data on a vault of generated notes (three tags and four links each; 10,000 notes, or
// VELLORAN_GRAPH_NOTES), called through the dispatcher as the graph view calls it and written out
// as the bridge sends it: answered from the cache, and computed afresh with the cache emptied
// before every call. Beside them, the floor on the same data: the two statements with every row
// read into memory; and the core's part alone. The counter "reply_MB" is the reply's size.
//
//   flock /tmp/velloran-bench.lock env VELLORAN_GRAPH_NOTES=100000 build/bench/graph_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "bench/desktop_fixture.h"
#include "core/graph.h"

namespace {

namespace fs = std::filesystem;
using namespace velloran;

int notes_wanted() {
  const char* text = std::getenv("VELLORAN_GRAPH_NOTES");
  return text && std::atoi(text) > 0 ? std::atoi(text) : 10000;
}
const int kNotes = notes_wanted();

bench::DesktopFixture* g = nullptr;

void setup() {
  g = new bench::DesktopFixture("graph_bench");
  const fs::path root = g->vault_folder();
  for (int i = 0; i < kNotes; ++i) {
    const fs::path file = root / fmt::format("f{:02}", i % 100) / fmt::format("note{:05}.md", i);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << fmt::format("# Note {}\n\n#t{} #g{} #all [[note{:05}]] [[note{:05}]]\n\nSee [[note{:05}]] and [[note{:05}]].\n",
                                       i, i % 30, i % 7, (i + 1) % kNotes, (i * 7 + 3) % kNotes,
                                       (i * 13 + 5) % kNotes, (i * 31 + 11) % kNotes);
  }
  g->open();
  const auto graph = g->call("graph_data");
  if (graph["titles"].size() != static_cast<std::size_t>(kNotes) || graph["edges"].size() < 7u * kNotes) {
    g->die(fmt::format("unexpected graph: {} nodes, {} edges", graph["titles"].size(), graph["edges"].size() / 2));
  }
  std::fprintf(stderr, "graph_bench: %d notes, %zu edges\n", kNotes, graph["edges"].size() / 2);
}

void empty_cache() {
  auto slot = g->state().vault().read();
  *(*slot)->graph_cache->write() = std::nullopt;
}

// The reply as the bridge writes it for the page.
std::size_t sent(const base::Json& reply) { return reply.dump().size(); }

void BM_GraphDataCached(benchmark::State& st) {
  g->call("graph_data");
  std::size_t bytes = 0;
  for (auto _ : st) bytes = sent(g->call("graph_data"));
  st.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_GraphDataCached)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GraphDataComputed(benchmark::State& st) {
  std::size_t bytes = 0;
  for (auto _ : st) {
    empty_cache();
    bytes = sent(g->call("graph_data"));
  }
  st.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_GraphDataComputed)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of a computed answer: both statements, every row read into memory.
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

// The core's part of a computed answer: the statements, read into the graph's arrays.
void BM_LoadGraphData(benchmark::State& st) {
  core::Pool pool = g->pool();
  for (auto _ : st) benchmark::DoNotOptimize(core::load_graph_data(pool));
}
BENCHMARK(BM_LoadGraphData)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { velloran::bench::run_benchmarks(argc, argv, setup); }
