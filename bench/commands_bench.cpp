// The command layer's hot paths with a peer each: name matching (length switch and fixed
// compares) against a hash-map lookup, and the JSON writer of a list of note summaries (built
// from the record's field list) against the same JSON built member by member by hand.
#include <benchmark/benchmark.h>

#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/commands/command_names.h"
#include "app/commands/table.h"
#include "app/commands/types.h"

namespace {

using namespace velloran::app;

// Every command name once, and as many names that are not commands (near misses).
std::vector<std::string> names() {
  TypeTable types;
  std::vector<std::string> out;
  for (const auto& c : command_registry(types)) {
    out.push_back(c.name);
    // A miss repeats a whole real name and differs by one extra character, so its first characters
    // alone cannot rule it out.
    out.push_back(c.name + "_");
  }
  return out;
}

void BM_MatchCommand(benchmark::State& state) {
  const auto list = names();
  for (auto _ : state) {
    // DoNotOptimize counts as a use of the result; without it the compiler could drop the call
    // being measured.
    for (const auto& n : list) benchmark::DoNotOptimize(match_command(n));
  }
  // One iteration matches the whole list, so the rate is per name: with 50 commands an iteration
  // counts as 100 items, half hits and half misses.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(list.size()));
}
BENCHMARK(BM_MatchCommand);

void BM_MatchCommand_HashMapPeer(benchmark::State& state) {
  const auto list = names();
  std::unordered_map<std::string_view, Command> map;
  // Relies on the Command values running from 0 to kCommandCount - 1. The keys are views, so the
  // text behind command_name must outlive the map.
  for (std::size_t i = 0; i < kCommandCount; ++i) map.emplace(command_name(static_cast<Command>(i)), static_cast<Command>(i));
  for (auto _ : state) {
    for (const auto& n : list) {
      const auto it = map.find(n);
      // Hits and misses both end as an optional, so building the answer is part of the measured
      // time, not just the lookup.
      benchmark::DoNotOptimize(it == map.end() ? std::nullopt : std::optional<Command>(it->second));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(list.size()));
}
BENCHMARK(BM_MatchCommand_HashMapPeer);

std::vector<NoteSummary> summaries(std::size_t n) {
  std::vector<NoteSummary> out;
  for (std::size_t i = 0; i < n; ++i) {
    // Starting at 1000 keeps the id suffix at four digits for the first 9000 notes, so ids have
    // equal length. Of 1000 notes, 334 have a cover (0, 3, 6 and so on) and 143 are starred (0, 7,
    // 14 and so on), which exercises both forms of each field.
    out.push_back(NoteSummary{"01J0000000000000000000" + std::to_string(1000 + i), "notes/Note " + std::to_string(i) + ".md",
                              "Note " + std::to_string(i), "An excerpt of the note's first lines.", {"project", "idea"},
                              1700000000123.0 + static_cast<double>(i), 1690000000000.0, 250, 3,
                              i % 3 ? std::nullopt : std::optional<std::string>("img/cover.png"), i % 7 == 0});
  }
  return out;
}

void BM_NoteSummaryListJson(benchmark::State& state) {
  const auto list = summaries(static_cast<std::size_t>(state.range(0)));
  // Building the JSON value and writing it as text are timed together, here and in the peer.
  for (auto _ : state) benchmark::DoNotOptimize(to_json(list).dump());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NoteSummaryListJson)->Arg(1000);

void BM_NoteSummaryListJson_HandWrittenPeer(benchmark::State& state) {
  const auto list = summaries(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Built anew in each iteration, since the peer must pay for construction as to_json does.
    velloran::base::Json out = velloran::base::Json::array();
    for (const auto& s : list) {
      velloran::base::Json o = velloran::base::Json::object();
      o.emplace("id", s.id);
      o.emplace("path", s.path);
      o.emplace("title", s.title);
      o.emplace("excerpt", s.excerpt);
      o.emplace("tags", s.tags);
      o.emplace("updated_at", s.updated_at);
      o.emplace("created_at", s.created_at);
      o.emplace("word_count", s.word_count);
      o.emplace("backlink_count", s.backlink_count);
      // Both branches are made Json because the conditional needs one common type. A missing cover
      // is written as null, not left out, so each object has the same members.
      o.emplace("cover_url", s.cover_url ? velloran::base::Json(*s.cover_url) : velloran::base::Json(nullptr));
      o.emplace("starred", s.starred);
      out.push_back(std::move(o));
    }
    benchmark::DoNotOptimize(out.dump());
  }
  // Counts summaries, not lists, so the rate compares directly with the benchmark above.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NoteSummaryListJson_HandWrittenPeer)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
