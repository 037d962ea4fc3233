// index_vault VAULT: opens a vault's index the way opening the vault does (data folder with
// "cache" and "themes", "workspace.toml" mounted, "meta.db" opened and migrated, chunker
// version "2"), runs the full-text backfill and a full scan, applies the vault's lock file to
// the index, and prints the counts and the time taken. Used by the benchmarks and by tests that need an indexed vault.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/vault_repairs.h"
#include "base/log.h"
#include "base/time.h"
#include "core/db.h"
#include "core/fts.h"
#include "core/indexer.h"
#include "core/manifest.h"
#include "core/state_sync.h"
#include "core/vault.h"

namespace fs = std::filesystem;
using namespace velloran;

namespace {

int fail(const std::string& what, const core::VaultError& e) {
  std::fprintf(stderr, "index_vault: %s: %s\n", what.c_str(), e.to_string().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: index_vault VAULT\n");
    return 2;
  }
  base::log::init(base::log::Output::Stderr);
  const auto started = std::chrono::steady_clock::now();

  auto info = core::inspect_vault_dir(argv[1]);
  if (!info) return fail("vault", info.error());
  const fs::path root = info->root;
  auto data = core::vault_data_dir(root);
  if (!data) return fail("data folder", data.error());
  std::error_code ec;
  for (const char* sub : {"cache", "themes"}) {
    fs::create_directories(*data / sub, ec);
    if (ec) return fail("data folder", core::VaultError::io(ec));
  }
  if (auto m = core::mount_workspace(*data, root, base::unix_ms_now()); !m) return fail("workspace", m.error());
  auto pool = core::open_db(*data);
  if (!pool) return fail("open", pool.error());
  if (auto m = core::run_migrations(*pool); !m) return fail("migrate", m.error());
  if (auto c = app::ensure_chunker_version(*pool, root); !c) return fail("chunker version", c.error());

  // The backfill first, as its flag is all that differs: on a fresh index it finds no notes
  // and the scan writes every full-text row once; on an index that predates the table it
  // writes them all and the scan leaves unchanged notes alone. Either order ends with the same
  // rows, but the other one writes a fresh index's rows twice.
  const auto backfill_started = std::chrono::steady_clock::now();
  auto backfilled = core::backfill_if_needed(*pool);
  if (!backfilled) return fail("fts backfill", backfilled.error());
  const auto scan_started = std::chrono::steady_clock::now();
  auto report = core::full_scan(root, *pool);
  if (!report) return fail("scan", report.error());
  const auto finished = std::chrono::steady_clock::now();
  // After the scan, so that the locks of notes the scan just found reach their rows.
  if (auto synced = core::sync_once(root, *pool); !synced) return fail("lock state", synced.error());

  for (const auto& e : report->errors) std::fprintf(stderr, "%s\n", e.c_str());
  auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
  std::printf("%s", fmt::format("inserted {} updated {} unchanged {} deleted {} errors {}\n", report->inserted,
                                report->updated, report->unchanged, report->deleted, report->errors.size())
                        .c_str());
  std::printf("%s", fmt::format("fts backfill {}\n", *backfilled).c_str());
  std::printf("%s", fmt::format("scan {:.3f} s, backfill {:.3f} s, total {:.3f} s\n", seconds(finished - scan_started),
                                seconds(scan_started - backfill_started), seconds(finished - started))
                        .c_str());
  pool->close();
  return 0;
}
