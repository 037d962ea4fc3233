// Reading large JSON objects: the strict reader (insertion order kept, repeated keys refused)
// beside nlohmann's own readers in the same run: `json` (a sorted map per object, the floor) and
// `ordered_json` read directly (the insertion-ordered map whose every insert searches the keys
// before it, as the strict reader once did). And "state.json" of many entries, read by the
// lock-state reader beside the floor.
//
//   flock /tmp/velloran-bench.lock build/bench/json_bench
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "base/json.h"
#include "core/state_sync.h"

namespace {

using namespace velloran;

std::string object_of(int keys) {
  std::string text = "{";
  for (int i = 0; i < keys; ++i) text += fmt::format("{}\"note-{:06}.md\":{}", i ? "," : "", i, i);
  return text + "}";
}

std::string state_of(int entries) {
  std::string text = "{\n  \"v\": 1,\n  \"notes\": {";
  for (int i = 0; i < entries; ++i) {
    text += fmt::format("{}\n    \"folder {}/note {:06}.md\": {{\n      \"locked\": {},\n      \"ts\": {}\n    }}",
                        i ? "," : "", i % 97, i, i % 3 == 0 ? "true" : "false", 1760000000000 + i);
  }
  return text + "\n  },\n  \"folders\": {}\n}";
}

void StrictReader(benchmark::State& state) {
  const std::string text = object_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(base::parse_json_strict(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(StrictReader)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void SortedMapFloor(benchmark::State& state) {
  const std::string text = object_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(SortedMapFloor)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Quadratic: 100,000 keys take minutes, so it stops at 20,000.
void OrderedMapDirect(benchmark::State& state) {
  const std::string text = object_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(OrderedMapDirect)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void StateFile(benchmark::State& state) {
  const std::string text = state_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(core::parse_shared_state(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(StateFile)->Arg(60000)->Unit(benchmark::kMillisecond);

void StateFileFloor(benchmark::State& state) {
  const std::string text = state_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(StateFileFloor)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
