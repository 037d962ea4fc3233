// graph_data on a vault of 10,000 notes (three tags and two links each), called through the
// dispatcher as the graph view calls it: answered from the cache, and computed afresh with the
// cache emptied before every call. Beside them, the floor on the same data: the two statements
// stepped through alone, reading each column once.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>

#include "app/commands/dispatch.h"
#include "app/embed_engine.h"
#include "app/open_vault.h"
#include "app/state.h"
#include "base/testing/temp_dir.h"
#include "core/db.h"
#include "core/graph.h"
#include "shell/app.h"
#include "shell/headless.h"

namespace {

namespace fs = std::filesystem;
using namespace velloran;

constexpr int kNotes = 10000;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "graph_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Fixture {
  base::testing::TempDir home;
  app::AppState state;
  app::SharedEmbedEngine engine = std::make_shared<app::EmbedEngine>();
  std::optional<shell::App> app;
};
Fixture* g = nullptr;

base::Json call(const std::string& command) {
  auto promise = std::make_shared<std::promise<std::pair<bool, base::Json>>>();
  auto future = promise->get_future();
  shell::Responder responder(command, [promise](shell::InvokeResponse r) {
    promise->set_value({r.ok, std::get<base::Json>(r.body)});
  });
  shell::Invoke invoke(shell::InvokeRequest{command, base::Json::object(), shell::HeadlessBackend::main_page()}, responder);
  if (!app::dispatch_command(std::move(invoke), g->app->handle())) die(command + " is no command");
  auto [ok, body] = future.get();
  if (!ok) die(fmt::format("{}: {}", command, body.dump()));
  return body;
}

base::Result<std::shared_ptr<app::VaultWatcher>, core::WatchPathError> no_watcher(const app::WatchTarget&) {
  return std::shared_ptr<app::VaultWatcher>();
}

void setup() {
  g = new Fixture;
  setenv("HOME", g->home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (g->home.path() / "data").c_str(), 1);
  fs::path root = g->home.path() / "vault";
  for (int i = 0; i < kNotes; ++i) {
    const fs::path file = root / fmt::format("f{:02}", i % 100) / fmt::format("note{:05}.md", i);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << fmt::format("# Note {}\n\n#t{} #g{} #all [[note{:05}]] [[note{:05}]]\n", i, i % 30, i % 7,
                                       (i + 1) % kNotes, (i * 7 + 3) % kNotes);
  }
  shell::Builder builder;
  builder.manage(g->state);
  builder.manage(g->engine);
  auto built = builder.build(shell::BuiltInContext{}, std::make_shared<shell::HeadlessBackend>());
  if (!built) die(built.error());
  g->app.emplace(std::move(*built));
  auto opened = app::open_vault(g->app->handle(), g->state, fs::canonical(root), false, app::OpenVaultOptions{no_watcher});
  if (!opened) die(opened.error().message);
  const auto graph = call("graph_data");
  if (graph["nodes"].size() != static_cast<std::size_t>(kNotes) || graph["edges"].size() < 19000u) die(fmt::format("unexpected graph: {} nodes, {} edges", graph["nodes"].size(), graph["edges"].size()));
}

void empty_cache() {
  auto slot = g->state.vault().read();
  *(*slot)->graph_cache->write() = std::nullopt;
}

void BM_GraphDataCached(benchmark::State& st) {
  call("graph_data");
  for (auto _ : st) benchmark::DoNotOptimize(call("graph_data"));
}
BENCHMARK(BM_GraphDataCached)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GraphDataComputed(benchmark::State& st) {
  for (auto _ : st) {
    empty_cache();
    benchmark::DoNotOptimize(call("graph_data"));
  }
}
BENCHMARK(BM_GraphDataComputed)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of a computed answer: both statements, every column read once, nothing built.
void BM_GraphStatementsAlone(benchmark::State& st) {
  core::Pool pool = [] {
    auto slot = g->state.vault().read();
    return (*slot)->pool;
  }();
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

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setup();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::_Exit(0);
}
