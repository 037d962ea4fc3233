// watch_bench VAULT CHANGED RUNS: rewrites CHANGED notes of VAULT under the open vault and times
// until "vault://changed" has reported them all; then, with the vault closed, times the indexer's
// reindex_paths on the same paths rewritten the same way. Prints the medians and their ratio.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/open_vault.h"
#include "app/state.h"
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

// Measures the same append-and-index work twice, first through the running application and its
// events, then by calling the indexer directly. The notes are sorted before the first n are taken,
// so the choice does not depend on the order in which the directory is walked, and both halves use
// that one list of vault-relative paths. In the first half a listener adds up reported changes
// under a mutex while the main thread waits for the total. The vault must be closed before the
// second half opens its database. Notes are changed in place and keep the appended lines.
std::vector<std::string> pick_notes(const fs::path& vault, std::size_t n) {
  std::vector<std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(vault)) {
    if (e.is_regular_file() && e.path().extension() == ".md") all.push_back(e.path().lexically_relative(vault).generic_string());
  }
  std::sort(all.begin(), all.end());
  if (all.size() < n) die(fmt::format("the vault holds only {} notes", all.size()));
  all.resize(n);
  return all;
}

// Appends a line that differs from run to run, so every note really changes.
void rewrite(const fs::path& vault, const std::vector<std::string>& notes, const std::string& mark) {
  for (const auto& rel : notes) {
    std::ofstream out(vault / rel, std::ios::app);
    out << "\nchanged " << mark << "\n";
    if (!out) die("cannot write " + rel);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: watch_bench VAULT CHANGED RUNS");
  base::log::set_filter(*base::log::Filter::parse("error"));
  const fs::path vault = fs::canonical(argv[1]);
  // Text that is not a number, zero and negative values all become 1. For the run count this
  // matters further down, as median reads an element and needs at least one.
  const std::size_t changed = static_cast<std::size_t>(std::max(1, std::atoi(argv[2])));
  const int runs = std::max(1, std::atoi(argv[3]));
  const auto notes = pick_notes(vault, changed);

  std::vector<double> watched, watched_whole, bare;

  {
    app::AppState state;
    shell::Builder builder;
    builder.manage(state);
    auto built = builder.build(shell::BuiltInContext{}, std::make_shared<shell::HeadlessBackend>());
    if (!built) die(built.error());
    const shell::AppHandle handle = built->handle();
    // Guards reported and last_event, which the listener writes and the main thread reads.
    std::mutex mu;
    std::condition_variable cv;
    std::size_t reported = 0;
    Clock::time_point last_event;
    handle.listen("vault://changed", [&](const shell::Event& e) {
      std::lock_guard lock(mu);
      // One rewrite may be reported over several events, so the counts are summed: 60 and then 40
      // complete a run of 100.
      reported += e.payload["updated"].size() + e.payload["inserted"].size();
      // Taken in the listener, so the time the main thread needs to wake up is not measured.
      last_event = Clock::now();
      cv.notify_all();
    });
    // The index is empty, so the open scans inline and sends no event.
    if (auto opened = app::open_vault(handle, state, vault, false); !opened) die(opened.error().message);

    for (int r = 0; r < runs; ++r) {
      {
        // Reset before the first write, because events may already arrive while later notes are
        // still being written.
        std::lock_guard lock(mu);
        reported = 0;
      }
      const auto start = Clock::now();
      rewrite(vault, notes, fmt::format("watched {}", r));
      const auto written = Clock::now();
      std::unique_lock lock(mu);
      // The predicate is tested before waiting, so a report that was complete by then is not
      // missed. After 120 seconds without the full count the program exits.
      if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return reported >= changed; })) {
        die(fmt::format("only {} of {} changes were reported", reported, changed));
      }
      watched.push_back(seconds(last_event - written));
      watched_whole.push_back(seconds(last_event - start));
    }
    // The pool is reached through the slot, so it is closed before the slot is emptied, both under
    // write access.
    auto slot = state.vault().write();
    (*slot)->pool.close();
    slot->reset();
  }

  auto data = core::vault_data_dir(vault);
  if (!data) die(data.error().to_string());
  auto pool = core::open_db(*data);
  if (!pool) die(pool.error().to_string());
  // Built once and outside the timed span, so bare times do not include it.
  const core::ImageNameMap images = core::vault_image_map(vault);
  core::WatchBatch batch;
  batch.changed = notes;
  for (int r = 0; r < runs; ++r) {
    rewrite(vault, notes, fmt::format("bare {}", r));
    // Starts after the rewrite, like the watched time that counts from the last write, which makes
    // the two comparable.
    const auto t0 = Clock::now();
    auto summary = core::reindex_paths(vault, *pool, images, batch);
    if (!summary) die(summary.error().to_string());
    bare.push_back(seconds(Clock::now() - t0));
  }
  pool->close();

  // With an even number of runs median takes the upper of the two middle values: for 4 runs, the
  // third smallest.
  const double w = median(watched), ww = median(watched_whole), b = median(bare);
  std::printf("%zu changed notes, %d runs (medians)\n", changed, runs);
  std::printf("%-44s %9s\n", "", "seconds");
  std::printf("%-44s %9.3f\n", "watched: last write to vault://changed", w);
  std::printf("%-44s %9.3f\n", "watched: first write to vault://changed", ww);
  std::printf("%-44s %9.3f\n", "bare reindex_paths of the same paths", b);
  std::printf("watched / bare reindex: %.2fx\n", w / b);
  // With w = 0.8 and b = 0.2 the plain ratio is 4.00x, and 1.50x once the fixed wait is taken off.
  std::printf("watched minus the 0.5 s quiet time, / bare reindex: %.2fx\n", (w - 0.5) / b);
  return 0;
}
