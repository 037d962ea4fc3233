// The sidebar's folder walk on a vault of 1,000 folders (ten levels of a hundred) holding 100
// files each, beside its floor: a bare walk of the same tree that only reads every folder's
// entries (readdir with the entry's own kind, no text built, nothing kept).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/commands/vault_folders.h"

namespace fs = std::filesystem;

namespace {

const fs::path& vault() {
  static const fs::path root = [] {
    fs::path r = fs::temp_directory_path() / ("velloran-folders-bench-" + std::to_string(::getpid()));
    for (int a = 0; a < 10; ++a) {
      for (int b = 0; b < 100; ++b) {
        const fs::path dir = r / ("area " + std::to_string(a)) / ("topic " + std::to_string(b));
        fs::create_directories(dir);
        for (int n = 0; n < 100; ++n) {
          std::ofstream(dir / ((n % 10 == 9 ? "image " : "note ") + std::to_string(n) + (n % 10 == 9 ? ".png" : ".md")));
        }
      }
    }
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("velloran-folders-bench-" + std::to_string(::getpid()))); });
    return r;
  }();
  return root;
}

void BM_VisibleVaultFolders(benchmark::State& state) {
  const fs::path& root = vault();
  for (auto _ : state) benchmark::DoNotOptimize(velloran::app::visible_vault_folders(root));
}
BENCHMARK(BM_VisibleVaultFolders)->Unit(benchmark::kMillisecond);

std::size_t bare_walk(int fd) {
  std::size_t n = 0;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) return 0;
  while (const dirent* e = ::readdir(dir)) {
    ++n;
    if (e->d_type == DT_DIR && e->d_name[0] != '.') {
      const int sub = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub >= 0) n += bare_walk(sub);
    }
  }
  ::closedir(dir);
  return n;
}

void BM_VisibleVaultFolders_BareWalkFloor(benchmark::State& state) {
  const fs::path& root = vault();
  for (auto _ : state) benchmark::DoNotOptimize(bare_walk(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}
BENCHMARK(BM_VisibleVaultFolders_BareWalkFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
