// open_bench VAULT DATA RUNS: times the open routine on VAULT beside the bare full scan of the
// same files, each run with fresh data folders below DATA; prints the medians and their ratios.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/open_vault.h"
#include "app/state.h"
#include "app/vault_repairs.h"
#include "base/log.h"
#include "bench/timing.h"
#include "core/db.h"
#include "core/indexer.h"
#include "core/vault.h"
#include "shell/app.h"
#include "shell/headless.h"

namespace fs = std::filesystem;
using namespace velloran;
using bench::Clock;
using bench::die;
using bench::median;
using bench::seconds;

namespace {

// Each run appends one value to every vector: two from bare_scans, three from opens.
// warm_maintenance starts at the same moment as warm_open and so contains it.
struct Figures {
  std::vector<double> bare_scan, cold_open, bare_rescan, warm_open, warm_maintenance;
};

// The indexing alone: a fresh, migrated index and one full scan, then a scan with no change.
void bare_scans(const fs::path& vault, Figures& f) {
  auto data = core::vault_data_dir(vault);
  if (!data) die(data.error().to_string());
  fs::create_directories(*data);
  auto pool = core::open_db(*data);
  if (!pool) die(pool.error().to_string());
  // Migration and the chunker version check come before the clock starts, so the floor holds the
  // scan alone.
  if (auto m = core::run_migrations(*pool); !m) die(m.error().to_string());
  if (auto c = app::ensure_chunker_version(*pool, vault); !c) die(c.error().to_string());
  auto t0 = Clock::now();
  if (auto s = core::full_scan(vault, *pool); !s) die(s.error().to_string());
  f.bare_scan.push_back(seconds(Clock::now() - t0));
  t0 = Clock::now();
  // Same pool and unchanged files, so this measures what a scan costs when the index is already
  // filled.
  if (auto s = core::full_scan(vault, *pool); !s) die(s.error().to_string());
  f.bare_rescan.push_back(seconds(Clock::now() - t0));
  pool->close();
}

void opens(const fs::path& vault, Figures& f) {
  auto backend = std::make_shared<shell::HeadlessBackend>();
  app::AppState state;
  shell::Builder builder;
  builder.manage(state);
  auto built = builder.build(shell::BuiltInContext{}, backend);
  if (!built) die(built.error());
  const shell::AppHandle handle = built->handle();
  std::mutex mu;
  std::condition_variable cv;
  // Empty until the event arrives. The listener may run on another thread, so both sides touch it
  // under mu.
  std::optional<Clock::time_point> changed;
  handle.listen("vault://changed", [&](const shell::Event&) {
    std::lock_guard lock(mu);
    // The time is taken inside the listener, which leaves the waiting thread's wake-up delay out
    // of the figure.
    changed = Clock::now();
    cv.notify_all();
  });

  auto t0 = Clock::now();
  auto cold = app::open_vault(handle, state, vault, false);
  if (!cold) die(cold.error().message);
  f.cold_open.push_back(seconds(Clock::now() - t0));

  // Reuses the state and data folder of the cold open, so this open finds the index that one
  // filled.
  t0 = Clock::now();
  auto warm = app::open_vault(handle, state, vault, false);
  if (!warm) die(warm.error().message);
  f.warm_open.push_back(seconds(Clock::now() - t0));
  {
    std::unique_lock lock(mu);
    // The predicate also covers an event that came before the wait began, whose notification
    // nobody was waiting for.
    cv.wait(lock, [&] { return changed.has_value(); });
    f.warm_maintenance.push_back(seconds(*changed - t0));
  }
  // The pool is closed before the slot is emptied, and the write lock keeps other users of the
  // vault out meanwhile.
  auto slot = state.vault().write();
  (*slot)->pool.close();
  slot->reset();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: open_bench VAULT DATA RUNS");
  base::log::set_filter(*base::log::Filter::parse("error"));
  const fs::path vault = fs::canonical(argv[1]);
  const fs::path data_root = argv[2];
  const int runs = std::max(1, std::atoi(argv[3]));
  Figures f;
  // Separate folders, such as bare-0 and open-0, keep the cold open from finding the index of the
  // bare scan. DATA must not already hold folders of these names, as nothing here empties them.
  for (int r = 0; r < runs; ++r) {
    ::setenv("XDG_DATA_HOME", (data_root / fmt::format("bare-{}", r)).c_str(), 1);
    bare_scans(vault, f);
    ::setenv("XDG_DATA_HOME", (data_root / fmt::format("open-{}", r)).c_str(), 1);
    opens(vault, f);
  }
  // Ratios are taken between medians, not per run. The warm open can fall below 1x because it
  // returns before the maintenance ends: 0.05 s against a rescan of 0.5 s prints 0.10x.
  const double scan = median(f.bare_scan), cold = median(f.cold_open), rescan = median(f.bare_rescan),
               warm = median(f.warm_open), maint = median(f.warm_maintenance);
  std::printf("%-34s %9s\n", "", "seconds");
  std::printf("%-34s %9.3f\n", "bare full scan (fresh index)", scan);
  std::printf("%-34s %9.3f\n", "cold open (empty index, inline scan)", cold);
  std::printf("%-34s %9.3f\n", "bare rescan (nothing changed)", rescan);
  std::printf("%-34s %9.3f\n", "warm open (returns)", warm);
  std::printf("%-34s %9.3f\n", "warm open until vault://changed", maint);
  std::printf("cold open / bare full scan: %.2fx\n", cold / scan);
  std::printf("warm open / bare rescan: %.2fx\n", warm / rescan);
  std::printf("warm open until event / bare rescan: %.2fx\n", maint / rescan);
  return 0;
}
