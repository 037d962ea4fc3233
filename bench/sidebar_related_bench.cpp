// sidebar_counts and note_related on a vault of 10,000 notes, called through the dispatcher as
// the front end calls them (the sidebar asks for the counts after every automatic save, the note
// view for related notes on every view). Every note has one chunk with a stored 768-value
// embedding; 20 notes are locked, one folder of 100 notes too. Beside them, the floors on the
// same data: the two COUNT statements alone, and the scoring loop alone over the cached
// centroids.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <random>

#include "bench/desktop_fixture.h"
#include "core/embed_index.h"
#include "core/lock.h"
#include "mcp/related.h"

namespace {

namespace fs = std::filesystem;
using namespace velloran;

constexpr int kNotes = 10000;
constexpr int kDim = 768;

struct Fixture : bench::DesktopFixture {
  Fixture() : DesktopFixture("sidebar_related_bench") {}
  std::vector<std::string> ids;
};
Fixture* g = nullptr;

base::Json call(const std::string& command, base::Json args) { return g->call(command, std::move(args)); }
core::Pool pool() { return g->pool(); }
[[noreturn]] void die(const std::string& what) { g->die(what); }

void setup() {
  g = new Fixture;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> topic(0, 49);
  for (int i = 0; i < kNotes; ++i) {
    const fs::path file = g->vault_folder() / fmt::format("f{:02}", i % 100) / fmt::format("note{:05}.md", i);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << fmt::format("# Note {}\n\nTopic {} #t{} [[note{:05}]]\n", i, topic(rng), i % 30, (i + 1) % kNotes);
  }
  g->open();

  auto p = pool();
  auto conn = p.acquire();
  if (!conn) die("acquire");
  auto hashes = (*conn)->query<std::string>("SELECT content_hash FROM chunks WHERE deleted_at IS NULL");
  if (!hashes || hashes->size() < static_cast<std::size_t>(kNotes)) die("scan did not index every note");
  std::normal_distribution<float> gauss;
  std::vector<std::vector<float>> topics(50, std::vector<float>(kDim));
  for (auto& t : topics) {
    for (auto& v : t) v = gauss(rng);
  }
  for (std::size_t i = 0; i < hashes->size(); ++i) {
    std::vector<float> v = topics[i % 50];
    for (auto& x : v) x += 0.7F * gauss(rng);
    float n = 0;
    for (float x : v) n += x * x;
    for (auto& x : v) x /= std::sqrt(n);
    if (!core::store_embedding(p, (*hashes)[i], v)) die("store_embedding");
  }
  auto ids = (*conn)->query<std::string>("SELECT id FROM notes WHERE deleted_at IS NULL ORDER BY path");
  if (!ids) die("ids");
  g->ids = *ids;
  auto r = (*conn)->execute_batch(
      "UPDATE notes SET starred = 1 WHERE rowid % 7 = 0;"
      "UPDATE notes SET locked = 1 WHERE rowid % 500 = 0;"
      "INSERT INTO folder_locks (path, locked_at) VALUES ('f13', 1);"
      "INSERT OR REPLACE INTO app_meta (key, value, updated_at) VALUES ('semantic_threshold', '0.3', 1);");
  if (!r) die(r.error().to_string());
  for (int i = 0; i < 200; ++i) call("note_delete", {{"id", g->ids[static_cast<std::size_t>(i * 37)]}});
  // The centroids are built once here, as after the first view of a note.
  call("note_related", {{"id", g->ids[1]}, {"limit", 10}});
}

void BM_SidebarCounts(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(call("sidebar_counts", base::Json::object()));
}
BENCHMARK(BM_SidebarCounts)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SidebarCountsStatementsAlone(benchmark::State& st) {
  auto p = pool();
  for (auto _ : st) {
    auto conn = p.acquire();
    auto a = (*conn)->query_one<std::int64_t>("SELECT COUNT(*) FROM notes WHERE starred = 1 AND deleted_at IS NULL");
    auto b = (*conn)->query_one<std::int64_t>("SELECT COUNT(*) FROM notes WHERE deleted_at IS NOT NULL");
    benchmark::DoNotOptimize(*a + *b);
  }
}
BENCHMARK(BM_SidebarCountsStatementsAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NoteRelated(benchmark::State& st) {
  std::size_t i = 1;
  for (auto _ : st) {
    auto r = call("note_related", {{"id", g->ids[i]}, {"limit", 10}});
    benchmark::DoNotOptimize(r);
    i = (i + 101) % g->ids.size();
  }
}
BENCHMARK(BM_NoteRelated)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the cached centroids, the locked set and the scoring loop, without summaries.
void BM_RelatedScoringAlone(benchmark::State& st) {
  auto p = pool();
  std::shared_ptr<core::CentroidCache> cache;
  {
    auto slot = g->state().vault().read();
    cache = (*slot)->centroid_cache;
  }
  std::size_t i = 1;
  for (auto _ : st) {
    auto centroids = core::load_note_centroids(*cache, p);
    auto locked = core::locked_note_ids(p);
    const auto& entries = **centroids;
    const auto& own = entries[i % entries.size()];
    auto scored = mcp::score_related_candidates(entries, own.note_id, *locked, own.centroid, 0.3F);
    benchmark::DoNotOptimize(scored);
    i += 101;
  }
}
BENCHMARK(BM_RelatedScoringAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { velloran::bench::run_benchmarks(argc, argv, setup); }
