// Test helpers for database tests: the sqlite3 command-line shell as an independent reader of
// database files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/testing/temp_dir.h"
#include "core/db.h"

namespace velloran::core::testing {

using base::testing::TempDir;

// A fresh index database with every migration applied, in a temporary folder.
class MigratedDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = open_db(dir_.path());
    ASSERT_TRUE(p) << p.error().to_string();
    pool_.emplace(std::move(*p));
    ASSERT_TRUE(run_migrations(*pool_));
  }
  void TearDown() override {
    if (pool_) pool_->close();
  }

  TempDir dir_;
  std::optional<db::Pool> pool_;
};

inline bool ci() {
  const char* v = std::getenv("CI");
  return v != nullptr && std::string(v) == "true";
}

// Runs `sql` through the sqlite3 shell on `db` ("|" between columns, no headers) and returns its
// standard output, or nothing when the shell is not installed.
inline std::optional<std::string> sqlite3_cli(const std::filesystem::path& db, const std::string& sql) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) return std::nullopt;
  const auto script = std::filesystem::path(db).concat(".cli.sql");
  std::ofstream(script) << sql;
  const std::string out = base::testing::run_command("sqlite3 -batch -noheader -separator '|' '" + db.string() +
                                                     "' < '" + script.string() + "' 2>&1");
  std::filesystem::remove(script);
  return out;
}

// In a test body: the sqlite3 shell's output, or skip the test (fail it when CI=true).
#define VELLORAN_SQLITE3_CLI(out, db, sql)                                                           \
  auto out##_opt = ::velloran::core::testing::sqlite3_cli(db, sql);                                  \
  if (!out##_opt) {                                                                                  \
    if (::velloran::core::testing::ci()) FAIL() << "sqlite3 shell missing: run scripts/bootstrap"; \
    GTEST_SKIP() << "sqlite3 shell missing: run scripts/bootstrap";                                 \
  }                                                                                                  \
  const std::string out = *out##_opt

}  // namespace velloran::core::testing
