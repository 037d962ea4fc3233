// links_bench COUNT RUNS: one note of COUNT distinct wikilinks (one in a thousand to a note of the
// vault) saved through the dispatcher, medians of RUNS, beside the floor of the
// same text written to its file and parsed, timed in the same run; then the same at a tenth of
// COUNT, so that the ratio of the two shows whether the save grows faster than its links.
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

using namespace velloran;
using bench::Clock;
using bench::median;
using bench::seconds;

namespace {

std::string linked_body(int count, int run) {
  std::string text = fmt::format("# Links\n\nrevision {}\n\n", run);
  for (int i = 0; i < count; ++i) text += fmt::format("[[target {}]] ", i);
  text += '\n';
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) bench::die("links_bench", "usage: links_bench COUNT RUNS");
  base::log::set_filter(*base::log::Filter::parse("error"));
  const int count = std::max(10, std::atoi(argv[1]));
  const int runs = std::max(1, std::atoi(argv[2]));

  bench::DesktopFixture desktop("links_bench");
  std::filesystem::create_directories(desktop.vault_folder());
  for (int i = 0; i < count / 1000; ++i) {
    std::ofstream(desktop.vault_folder() / fmt::format("target {}.md", i * 1000)) << "# Target\n";
  }
  { std::ofstream(desktop.vault_folder() / "Links.md") << "# Links\n"; }
  const auto root = desktop.open();
  const std::string id = [&] {
    auto conn = desktop.pool().acquire();
    if (!conn) desktop.die(conn.error().to_string());
    auto r = (*conn)->query_one<std::string>("SELECT id FROM notes WHERE path = 'Links.md'");
    if (!r) desktop.die(r.error().to_string());
    return *r;
  }();

  std::printf("%-40s %10s %10s %8s\n", "", "save ms", "floor ms", "ratio");
  for (const int n : {count / 10, count}) {
    std::vector<double> save, floor;
    for (int r = 0; r < runs; ++r) {
      const std::string body = linked_body(n, r);
      auto t0 = Clock::now();
      desktop.call("note_write", {{"id", id}, {"body", body}});
      save.push_back(seconds(Clock::now() - t0));
      t0 = Clock::now();
      {
        std::ofstream out(root / "floor.txt", std::ios::binary | std::ios::trunc);
        out << body;
      }
      const auto parsed = core::parse_note(body);
      floor.push_back(seconds(Clock::now() - t0));
      if (!parsed || parsed->links.size() != static_cast<std::size_t>(n)) desktop.die("the floor's note did not parse");
    }
    const double s = median(save), f = median(floor);
    std::printf("%-40s %10.1f %10.1f %7.1fx\n", fmt::format("note_write ({} links)", n).c_str(), s * 1e3, f * 1e3, s / f);
    std::fflush(stdout);
  }
  std::_Exit(0);
}
