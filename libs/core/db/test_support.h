// Test helpers for database tests: the sqlite3 command-line shell as an independent reader of
// database files, and the statements a piece of code runs with the plans SQLite makes for them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sqlite3.h>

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


// Records the text of every statement run on the pool's connections (a pool hands out only
// connections it has, so every one of them is traced), or on one connection, while it lives.
class StatementLog {
 public:
  explicit StatementLog(const db::Pool& pool) {
    std::vector<db::PooledConnection> held;
    for (std::size_t i = 0; i < pool.options().max_connections; ++i) {
      auto c = pool.acquire();
      EXPECT_TRUE(c) << c.error().to_string();
      if (!c) break;
      trace((*c)->handle());
      held.push_back(std::move(*c));
    }
  }
  explicit StatementLog(db::Connection& conn) { trace(conn.handle()); }
  ~StatementLog() {
    for (sqlite3* db : traced_) sqlite3_trace_v2(db, 0, nullptr, nullptr);
  }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  std::set<std::string> statements() const {
    std::lock_guard lock(mu_);
    return statements_;
  }

 private:
  static int on_statement(unsigned, void* self, void* stmt, void*) {
    auto* log = static_cast<StatementLog*>(self);
    std::lock_guard lock(log->mu_);
    log->statements_.insert(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  }
  void trace(sqlite3* db) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &on_statement, this);
    traced_.push_back(db);
  }

  std::vector<sqlite3*> traced_;
  mutable std::mutex mu_;
  std::set<std::string> statements_;
};

// The lines of the plan SQLite makes for `sql` (parameters left unbound), one per step, as
// EXPLAIN QUERY PLAN words them ("SEARCH n USING INDEX ... (id=?)", "SCAN c", ...).
inline std::vector<std::string> query_plan(db::Connection& conn, const std::string& sql) {
  std::vector<std::string> lines;
  auto r = conn.for_each_row("EXPLAIN QUERY PLAN " + sql, [&](const db::Row& row) -> db::SqlResult<void> {
    auto detail = row.get<std::string>(3);
    if (!detail) return base::fail(detail.error());
    lines.push_back(std::move(*detail));
    return {};
  });
  EXPECT_TRUE(r) << sql << ": " << r.error().to_string();
  return lines;
}

// What the list lookups among `statements` (those binding a list: "IN (?," or "IN (VALUES")
// plan: how many there are, and each plan line of theirs that walks a table or every alive note
// (the partial index idx_notes_alive) instead of looking the listed values up, as
// "<statement>: <line>".
struct ListLookupPlans {
  std::size_t lookups = 0;
  std::vector<std::string> walks;
};
inline ListLookupPlans list_lookup_plans(db::Connection& conn, const std::set<std::string>& statements) {
  ListLookupPlans out;
  for (const auto& sql : statements) {
    if (sql.find("IN (?,") == std::string::npos && sql.find("IN (VALUES") == std::string::npos) continue;
    ++out.lookups;
    for (const auto& line : query_plan(conn, sql)) {
      const bool scan = line.starts_with("SCAN") && line.find("CONSTANT ROW") == std::string::npos;
      if (scan || line.find("idx_notes_alive") != std::string::npos) out.walks.push_back(sql + ": " + line);
    }
  }
  return out;
}

}  // namespace velloran::core::testing
