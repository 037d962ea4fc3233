// Test support for indexer tests: a vault folder with its data folder and a migrated index
// database under a temporary home, file writers with chosen modification times, and the
// sqlite3 shell as the independent reader of the rows.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/testing/temp_dir.h"
#include "core/db.h"
#include "core/db/test_support.h"
#include "core/vault.h"
#include "platform/testing/scoped_env.h"

namespace velloran::core::testing {

struct IndexedVault {
  base::testing::TempDir tmp;
  platform::testing::ScopedEnv env;
  std::filesystem::path root = tmp / "vault";
  std::filesystem::path data_dir;
  std::optional<Pool> pool;

  IndexedVault() {
    env.set("XDG_DATA_HOME", (tmp / "xdg").string()).set("HOME", (tmp / "home").string());
    std::filesystem::create_directories(root);
    data_dir = vault_data_dir(root).value();
    std::filesystem::create_directories(data_dir);
    auto opened = open_db(data_dir);
    if (!opened) ADD_FAILURE() << opened.error().to_string();
    pool.emplace(std::move(*opened));
    if (auto m = run_migrations(*pool); !m) ADD_FAILURE() << m.error().to_string();
  }

  std::filesystem::path db_file() const { return data_dir / "meta.db"; }

  // Writes a file below the vault (folders made as needed), optionally with a modification
  // time in Unix seconds.
  std::filesystem::path write(std::string_view rel, std::string_view bytes, std::optional<long> mtime_s = std::nullopt) {
    const auto path = root / std::filesystem::path(std::string(rel));
    std::filesystem::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      ADD_FAILURE() << "cannot write " << path;
      return path;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (mtime_s) {
      struct timespec times[2] = {{*mtime_s, 0}, {*mtime_s, 0}};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    return path;
  }

  // Runs SQL on the pool (setting up a failure, reading a value back through our own layer).
  void exec(const std::string& sql) {
    auto conn = pool->acquire();
    ASSERT_TRUE(conn);
    auto r = (*conn)->execute_batch(sql);
    ASSERT_TRUE(r) << r.error().to_string();
  }
};

}  // namespace velloran::core::testing
