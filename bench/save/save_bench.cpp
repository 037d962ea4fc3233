// save_bench VAULT RUNS: opens VAULT as the program does (full scan, no folder watcher) and times
// through the dispatcher, medians of RUNS:
//   note_write  - a 100 KB note saved with a changed line each time (an update, which re-resolves
//                 the links that concern the note)
//   note_rename - a note that 1,000 others link to renamed back and forth
// beside the floor of a save from the same run: the 100 KB text written to its file and parsed,
// which every save must do whatever the size of the vault.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "bench/desktop_fixture.h"
#include "bench/timing.h"
#include "core/parser.h"

namespace fs = std::filesystem;
using namespace velloran;
using bench::Clock;
using bench::median;
using bench::seconds;

namespace {

// About 100 KB of prose with a few links, distinct per run by its first line.
std::string big_body(int run) {
  std::string text = fmt::format("# Big note\n\nrevision {}\n\n", run);
  int i = 0;
  while (text.size() < 100 * 1024) {
    text += fmt::format("Paragraph {} talks about the harbour, the river and [[note {}]] before it ends.\n\n", i, i % 97);
    ++i;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) bench::die("save_bench", "usage: save_bench VAULT RUNS");
  base::log::set_filter(*base::log::Filter::parse("error"));
  const int runs = std::max(1, std::atoi(argv[2]));

  bench::DesktopFixture desktop("save_bench");
  fs::rename(argv[1], desktop.vault_folder());
  // The hub: the first 1,000 notes in name order link to it.
  {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(desktop.vault_folder())) {
      if (e.is_regular_file() && e.path().extension() == ".md") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    files.resize(std::min<std::size_t>(files.size(), 1000));
    for (const auto& f : files) std::ofstream(f, std::ios::app) << "\nSee [[Hub]].\n";
    std::ofstream(desktop.vault_folder() / "Hub.md") << "# Hub\n\nWhere the notes meet.\n";
  }
  { std::ofstream(desktop.vault_folder() / "Big note.md") << big_body(-1); }
  const fs::path root = desktop.open();

  auto one = [&]<typename T>(const std::string& q) {
    auto conn = desktop.pool().acquire();
    if (!conn) desktop.die(conn.error().to_string());
    auto r = (*conn)->query_one<T>(q);
    if (!r) desktop.die(r.error().to_string());
    return *r;
  };
  auto one_text = [&](const std::string& q) { return one.operator()<std::string>(q); };
  auto count = [&](const std::string& q) { return one.operator()<std::int64_t>(q); };
  const std::int64_t notes = count("SELECT COUNT(*) FROM notes WHERE deleted_at IS NULL");
  const std::int64_t links = count("SELECT COUNT(*) FROM links");
  const std::int64_t dangling = count("SELECT COUNT(*) FROM links WHERE target_id IS NULL");
  const std::string big = one_text("SELECT id FROM notes WHERE path = 'Big note.md'");
  const std::string hub = one_text("SELECT id FROM notes WHERE path = 'Hub.md'");
  const std::int64_t hub_links = count(fmt::format("SELECT COUNT(*) FROM links WHERE target_id = '{}'", hub));
  const std::string hub_path = one_text(fmt::format("SELECT path FROM notes WHERE id = '{}'", hub));
  const std::string hub_moved = fs::path(hub_path).replace_filename("renamed " + fs::path(hub_path).filename().string()).string();

  std::vector<double> write, rename, floor;
  for (int r = 0; r < runs; ++r) {
    const std::string body = big_body(r);
    auto t0 = Clock::now();
    desktop.call("note_write", {{"id", big}, {"body", body}});
    write.push_back(seconds(Clock::now() - t0));

    t0 = Clock::now();
    desktop.call("note_rename", {{"id", hub}, {"newRelativePath", r % 2 == 0 ? hub_moved : hub_path}});
    rename.push_back(seconds(Clock::now() - t0));

    const std::string floor_body = big_body(r + runs);
    t0 = Clock::now();
    {
      std::ofstream out(root / "floor.txt", std::ios::binary | std::ios::trunc);
      out << floor_body;
    }
    const auto parsed = core::parse_note(floor_body);
    floor.push_back(seconds(Clock::now() - t0));
    if (!parsed || parsed->word_count == 0) desktop.die("the floor's note did not parse");
  }
  const std::int64_t hub_after = count(fmt::format("SELECT COUNT(*) FROM links WHERE target_id = '{}'", hub));
  if (hub_after != hub_links) desktop.die(fmt::format("the renamed note has {} backlinks, had {}", hub_after, hub_links));

  const double w = median(write), n = median(rename), f = median(floor);
  std::printf("%lld notes, %lld links (%lld dangling); renamed note has %lld backlinks; %d runs (medians)\n",
              static_cast<long long>(notes), static_cast<long long>(links), static_cast<long long>(dangling),
              static_cast<long long>(hub_links), runs);
  std::printf("%-44s %9s\n", "", "ms");
  std::printf("%-44s %9.2f\n", "note_write (100 KB)", w * 1e3);
  std::printf("%-44s %9.2f\n", "note_rename (a note 1,000 others link to)", n * 1e3);
  std::printf("%-44s %9.2f\n", "floor: 100 KB written to a file and parsed", f * 1e3);
  std::printf("note_write / floor: %.1fx\n", w / f);
  std::fflush(stdout);
  std::_Exit(0);
}
