// folder_rename_bench VAULT FOLDER RUNS: opens VAULT as the program does (full scan, real
// folder watcher), renames FOLDER back and forth RUNS times through the folder_rename command,
// timing the command and the time until the watcher has dealt with its events; then closes the
// vault and times the floor on the same index: the folder renamed on disk and one UPDATE of its
// rows' paths in one transaction. Prints the medians and their ratios. The vault is moved into
// the benchmark's private home for the run and is not moved back.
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

#include "base/log.h"
#include "bench/desktop_fixture.h"
#include "bench/timing.h"
#include "core/db.h"
#include "core/vault.h"

namespace fs = std::filesystem;
using namespace velloran;
using bench::Clock;
using bench::median;
using bench::seconds;

int main(int argc, char** argv) {
  if (argc != 4) bench::die("usage: folder_rename_bench VAULT FOLDER RUNS");
  base::log::set_filter(*base::log::Filter::parse("error"));
  const std::string folder = argv[2];
  const int runs = std::max(1, std::atoi(argv[3]));

  bench::DesktopFixture desktop("folder_rename_bench");
  fs::rename(argv[1], desktop.vault_folder());
  const fs::path root = desktop.open(/*watch=*/true);
  const std::string other = folder + "-renamed";

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> reported;
  desktop.handle().listen("vault://changed", [&](const shell::Event& e) {
    std::lock_guard lock(mu);
    for (const auto& p : e.payload["inserted"]) reported.push_back(p.get<std::string>());
    for (const auto& p : e.payload["updated"]) reported.push_back(p.get<std::string>());
    cv.notify_all();
  });

  auto moved_rows = [&](const std::string& name) {
    auto conn = desktop.pool().acquire();
    if (!conn) desktop.die(conn.error().to_string());
    auto n = (*conn)->query_one<std::int64_t>(
        "SELECT COUNT(*) FROM notes WHERE deleted_at IS NULL AND path LIKE ? ESCAPE '\\'", name + "/%");
    if (!n) desktop.die(n.error().to_string());
    return *n;
  };
  const std::int64_t notes = moved_rows(folder);
  if (notes == 0) desktop.die("no notes below " + folder);

  std::vector<double> command, settled;
  for (int r = 0; r < runs; ++r) {
    const std::string from = r % 2 == 0 ? folder : other;
    const std::string to = r % 2 == 0 ? other : folder;
    const std::string sentinel = fmt::format("sentinel-{}.md", r);
    const auto t0 = Clock::now();
    desktop.call("folder_rename", {{"oldPath", from}, {"newPath", to}});
    const auto t1 = Clock::now();
    std::ofstream(root / sentinel) << "written after the rename\n";
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(300),
                     [&] { return std::find(reported.begin(), reported.end(), sentinel) != reported.end(); })) {
      desktop.die("the watcher never reported " + sentinel);
    }
    const auto t2 = Clock::now();
    lock.unlock();
    command.push_back(seconds(t1 - t0));
    settled.push_back(seconds(t2 - t0));
    if (moved_rows(to) != notes || moved_rows(from) != 0) {
      desktop.die(fmt::format("after run {}: {} rows below {}, {} below {}", r, moved_rows(to), to, moved_rows(from), from));
    }
  }
  const std::string last = runs % 2 == 0 ? folder : other;
  desktop.call("vault_close");

  // The floor, on the same index with nothing else running.
  auto data = core::vault_data_dir(root);
  if (!data) desktop.die(data.error().to_string());
  auto pool = core::open_db(*data);
  if (!pool) desktop.die(pool.error().to_string());
  std::vector<double> floor;
  for (int r = 0; r < runs; ++r) {
    const std::string from = r % 2 == 0 ? last : (last == folder ? other : folder);
    const std::string to = r % 2 == 0 ? (last == folder ? other : folder) : last;
    auto conn = pool->acquire();
    if (!conn) desktop.die(conn.error().to_string());
    const auto t0 = Clock::now();
    fs::rename(root / from, root / to);
    auto tx = (*conn)->transaction(core::db::TxBehavior::Immediate);
    if (!tx) desktop.die(tx.error().to_string());
    auto u = (*conn)->execute("UPDATE notes SET path = ? || substr(path, ?) WHERE path LIKE ? ESCAPE '\\'", to + "/",
                              static_cast<std::int64_t>(from.size() + 2), from + "/%");
    if (!u) desktop.die(u.error().to_string());
    if (auto c = tx->commit(); !c) desktop.die(c.error().to_string());
    floor.push_back(seconds(Clock::now() - t0));
  }
  pool->close();

  const double c = median(command), s = median(settled), f = median(floor);
  std::printf("folder_rename of %lld notes, %d runs (medians)\n", static_cast<long long>(notes), runs);
  std::printf("%-52s %9s\n", "", "seconds");
  std::printf("%-52s %9.4f\n", "command", c);
  std::printf("%-52s %9.4f\n", "settled (watcher done; includes its 0.5 s wait)", s);
  std::printf("%-52s %9.4f\n", "floor: folder renamed on disk + one UPDATE", f);
  std::printf("command / floor: %.1fx\n", c / f);
  std::printf("settled minus 0.5 s / floor: %.1fx\n", (s - 0.5) / f);
  std::fflush(stdout);
  std::_Exit(0);
}
