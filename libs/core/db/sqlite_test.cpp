#include "core/db/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>

#include "core/db/test_support.h"

namespace velloran::core::db {
namespace {

using testing::TempDir;

Connection open_conn(const TempDir& dir, std::size_t cache = 100) {
  ConnectOptions o;
  o.file = dir.path() / "t.db";
  o.statement_cache_capacity = cache;
  auto c = Connection::open(o);
  EXPECT_TRUE(c) << c.error().to_string();
  return std::move(*c);
}

TEST(SqliteConnection, SettingsOfEveryConnection) {
  TempDir dir;
  auto conn = open_conn(dir);
  EXPECT_EQ(conn.query_one<std::string>("PRAGMA journal_mode").value(), "wal");
  EXPECT_EQ(conn.query_one<int>("PRAGMA foreign_keys").value(), 1);
  EXPECT_EQ(conn.query_one<int>("PRAGMA synchronous").value(), 1);  // NORMAL
  EXPECT_EQ(conn.query_one<int>("PRAGMA busy_timeout").value(), 15000);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "t.db-wal"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "t.db-shm"));
}

// Whether this process maps `file` into its memory right now.
bool mapped(const std::filesystem::path& file) {
  std::ifstream maps("/proc/self/maps");
  const std::string name = std::filesystem::canonical(file).string();
  for (std::string line; std::getline(maps, line);) {
    if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0) return true;
  }
  return false;
}

// Reads go through a memory map of the file unless the connection was opened without one;
// switched off, the map is gone (and with it the pages it held), and the same reads still answer;
// switched on again, the map comes back. A scope switches it for its length only and leaves the
// connection as it found it.
TEST(SqliteConnection, MemoryMapCanBeSwitched) {
  for (const bool by_default : {true, false}) {
    SCOPED_TRACE(by_default ? "mapped by default" : "unmapped by default");
    TempDir dir;
    ConnectOptions o;
    o.file = dir.path() / "t.db";
    o.memory_map = by_default;
    auto opened = Connection::open(o);
    ASSERT_TRUE(opened);
    Connection& conn = *opened;
    // Checkpointed: pages still in the write-ahead log are not read through the map.
    ASSERT_TRUE(conn.execute_batch(
        "CREATE TABLE t (v BLOB); INSERT INTO t VALUES (zeroblob(100000)); PRAGMA wal_checkpoint(TRUNCATE)"));
    const auto read = [&] { return conn.query_one<std::int64_t>("SELECT SUM(length(v)) FROM t").value(); };
    const auto t_db = dir.path() / "t.db";
    EXPECT_EQ(read(), 100000);
    EXPECT_EQ(mapped(t_db), by_default);
    for (const bool on : {false, true}) {
      SCOPED_TRACE(on ? "scope on" : "scope off");
      {
        const MemoryMapScope scope(conn, on);
        EXPECT_EQ(read(), 100000);
        EXPECT_EQ(mapped(t_db), on);
      }
      EXPECT_EQ(read(), 100000);
      EXPECT_EQ(mapped(t_db), by_default);
    }
    ASSERT_TRUE(conn.set_memory_map(!by_default));
    EXPECT_EQ(read(), 100000);
    EXPECT_EQ(mapped(t_db), !by_default);
    // A scope leaves the setting it found, not the one the connection was opened with: a caller
    // that switched the map for longer keeps it so through the scopes nested inside.
    for (const bool on : {false, true}) {
      SCOPED_TRACE(on ? "nested scope on" : "nested scope off");
      {
        const MemoryMapScope scope(conn, on);
        EXPECT_EQ(read(), 100000);
        EXPECT_EQ(mapped(t_db), on);
      }
      EXPECT_EQ(read(), 100000);
      EXPECT_EQ(mapped(t_db), !by_default);
    }
  }
}

TEST(SqliteConnection, OpenFailures) {
  TempDir dir;
  std::ofstream(dir.path() / "junk.db") << std::string(4096, 'x');
  struct Case {
    std::filesystem::path file;
    std::string text;
  } cases[] = {
      {dir.path() / "missing" / "t.db", "error returned from database: (code: 14) unable to open database file"},
      {dir.path() / "junk.db", "error returned from database: (code: 26) file is not a database"},
  };
  for (const auto& c : cases) {
    ConnectOptions o;
    o.file = c.file;
    auto conn = Connection::open(o);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().to_string(), c.text);
    EXPECT_EQ(VaultError(conn.error()).to_string(), "sqlite error: " + c.text);
  }
}

TEST(SqliteConnection, ValuesRoundTrip) {
  TempDir dir;
  auto conn = open_conn(dir);
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE v (i INTEGER, r REAL, t TEXT, b BLOB)"));
  const std::string with_nul("a\0b", 3);
  const Blob bytes{0, 1, 255};
  ASSERT_TRUE(conn.execute("INSERT INTO v VALUES (?, ?, ?, ?)", std::int64_t{-9007199254740993}, 2.5, with_nul, bytes));
  ASSERT_TRUE(conn.execute("INSERT INTO v VALUES (?, ?, ?, ?)", true, nullptr, std::optional<std::string>(), Blob{}));
  ASSERT_TRUE(conn.execute("INSERT INTO v VALUES (?, ?, ?, ?)", Value(std::int64_t{7}), std::nullopt,
                           std::string_view("sv"), std::optional<int>(3)));

  auto rows = conn.query<std::int64_t, std::optional<double>, std::optional<std::string>, Value>(
      "SELECT i, r, t, b FROM v ORDER BY rowid");
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0], std::make_tuple(std::int64_t{-9007199254740993}, std::optional<double>(2.5),
                                        std::optional<std::string>(with_nul), Value(bytes)));
  // An empty blob stays a blob; it does not turn into NULL.
  EXPECT_EQ((*rows)[1], std::make_tuple(std::int64_t{1}, std::optional<double>(), std::optional<std::string>(),
                                        Value(Blob{})));
  EXPECT_EQ((*rows)[2], std::make_tuple(std::int64_t{7}, std::optional<double>(), std::optional<std::string>("sv"),
                                        Value(std::int64_t{3})));

  // A list argument binds one parameter per element.
  const std::vector<std::string> texts{"sv", "nope"};
  EXPECT_EQ(conn.query_one<int>("SELECT COUNT(*) FROM v WHERE t IN (" + placeholders(texts.size()) + ") OR i = ?",
                                texts, 1)
                .value(),
            2);
}

// SQLite reads a bound std::string as C text where it lies, as the full-text table's tokeniser
// reads every column it indexes (a copy of a note's body would be as large as the note); a string
// holding a NUL of its own still goes in whole.
TEST(SqliteConnection, BoundStringIsReadAsTextWithoutACopy) {
  TempDir dir;
  auto conn = open_conn(dir);
  // read_in_place(x, p): whether the text SQLite reads for x is the buffer at address p.
  ASSERT_EQ(sqlite3_create_function(
                conn.handle(), "read_in_place", 2, SQLITE_UTF8, nullptr,
                [](sqlite3_context* ctx, int, sqlite3_value** argv) {
                  const auto* text = sqlite3_value_text(argv[0]);
                  sqlite3_result_int(ctx, reinterpret_cast<sqlite3_int64>(text) == sqlite3_value_int64(argv[1]));
                },
                nullptr, nullptr),
            SQLITE_OK);
  const auto in_place = [&](const auto& text, const char* data) {
    return conn.query_one<int>("SELECT read_in_place(?, ?)", text, reinterpret_cast<std::int64_t>(data)).value();
  };
  const std::string body(1 << 16, 'x');
  EXPECT_EQ(in_place(body, body.data()), 1);
  const std::string with_nul("alpha\0omega", 11);
  EXPECT_EQ(in_place(with_nul, with_nul.data()), 0);  // bound with its length, read from a terminated copy

  ASSERT_TRUE(conn.execute_batch("CREATE VIRTUAL TABLE f USING fts5(body)"));
  ASSERT_TRUE(conn.execute("INSERT INTO f (rowid, body) VALUES (2, ?)", with_nul));
  EXPECT_EQ(conn.query_one<std::int64_t>("SELECT length(CAST(body AS BLOB)) FROM f WHERE rowid = 2").value(), 11);
  EXPECT_EQ(conn.query_one<std::int64_t>("SELECT rowid FROM f WHERE f MATCH 'omega'").value(), 2);
}

TEST(SqliteConnection, ErrorTexts) {
  TempDir dir;
  auto conn = open_conn(dir);
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE u (x TEXT UNIQUE, y INTEGER)"));
  ASSERT_TRUE(conn.execute("INSERT INTO u VALUES ('a', NULL)"));

  struct Case {
    std::string name;
    SqlError error;
    std::string text;
  } cases[] = {
      {"unique", conn.execute("INSERT INTO u VALUES ('a', 1)").error(),
       "error returned from database: (code: 2067) UNIQUE constraint failed: u.x"},
      {"syntax", conn.execute("SELEC 1").error(), "error returned from database: (code: 1) near \"SELEC\": syntax error"},
      {"no row", conn.query_one<int>("SELECT y FROM u WHERE x = 'zz'").error(),
       "no rows returned by a query that expected to return at least one row"},
      {"null into plain", conn.query_one<int>("SELECT y FROM u").error(),
       "error occurred while decoding column 0 (y): unexpected NULL"},
      {"too many arguments", conn.execute("SELECT ?", 1, 2).error(),
       "error returned from database: (code: 25) bind index out of range: the statement has 1 parameters"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text) << c.name;
  EXPECT_EQ(SqlError::pool_timed_out().to_string(), "pool timed out while waiting for an open connection");
  EXPECT_EQ(cases[0].error.primary_code(), 19);  // SQLITE_CONSTRAINT
}

TEST(SqliteConnection, StatementCacheKeepsTheMostRecentlyUsed) {
  TempDir dir;
  auto conn = open_conn(dir, /*cache=*/3);
  for (const char* sql : {"SELECT 1", "SELECT 2", "SELECT 3"}) ASSERT_TRUE(conn.query_one<int>(sql));
  ASSERT_TRUE(conn.query_one<int>("SELECT 1"));  // now the most recent
  ASSERT_TRUE(conn.query_one<int>("SELECT 4"));  // evicts "SELECT 2"
  EXPECT_EQ(conn.cached_statements(), 3u);

  // A cached statement is handed out again, not prepared anew.
  const char* text_of_first = nullptr;
  {
    auto s = conn.prepare("SELECT 4");
    ASSERT_TRUE(s);
    text_of_first = s->sql().data();
  }
  {
    auto s = conn.prepare("SELECT 4");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sql().data(), text_of_first);
    // The same text while the first is still running gets a statement of its own, which is
    // not cached.
    auto nested = conn.prepare("SELECT 4");
    ASSERT_TRUE(nested);
    EXPECT_NE(nested->sql().data(), text_of_first);
    EXPECT_TRUE(s->step().value());
    EXPECT_TRUE(nested->step().value());
  }
  EXPECT_EQ(conn.cached_statements(), 3u);
}

TEST(SqliteConnection, NestedQueriesOnOneConnection) {
  TempDir dir;
  auto conn = open_conn(dir);
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE n (x INTEGER); INSERT INTO n VALUES (1), (2), (3);"));
  std::vector<std::int64_t> sums;
  auto r = conn.for_each_row("SELECT x FROM n ORDER BY x", [&](const Row& row) -> SqlResult<void> {
    auto x = row.get<std::int64_t>(0);
    auto inner = conn.query_one<std::int64_t>("SELECT SUM(x) FROM n WHERE x <= ?", *x);
    if (!inner) return base::fail(inner.error());
    sums.push_back(*inner);
    return {};
  });
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(sums, (std::vector<std::int64_t>{1, 3, 6}));
}

TEST(SqliteConnection, TransactionsAndSavepoints) {
  TempDir dir;
  auto conn = open_conn(dir);
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (x INTEGER)"));
  auto count = [&] { return conn.query_one<int>("SELECT COUNT(*) FROM t").value(); };

  {  // dropped without commit: rolled back
    auto tx = conn.transaction();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (1)"));
  }
  EXPECT_EQ(count(), 0);
  EXPECT_FALSE(conn.in_transaction());

  {  // an inner savepoint rolled back, the outer transaction committed
    auto outer = conn.transaction(TxBehavior::Immediate);
    ASSERT_TRUE(outer);
    ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (1)"));
    {
      auto inner = conn.transaction();
      ASSERT_TRUE(inner);
      ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (2)"));
      ASSERT_TRUE(inner->rollback());
    }
    ASSERT_TRUE(outer->commit());
  }
  EXPECT_EQ(count(), 1);

  auto failed = conn.with_transaction([](Connection& c) -> SqlResult<int> {
    if (auto r = c.execute("INSERT INTO t VALUES (5)"); !r) return base::fail(r.error());
    return base::fail(SqlError::decode("stop"));
  });
  EXPECT_FALSE(failed);
  EXPECT_EQ(count(), 1);
  auto done = conn.with_transaction([](Connection& c) -> base::Result<int, VaultError> {
    if (auto r = c.execute("INSERT INTO t VALUES (6)"); !r) return base::fail(r.error());
    return 6;
  });
  EXPECT_EQ(done.value(), 6);
  EXPECT_EQ(count(), 2);
}

}  // namespace
}  // namespace velloran::core::db

namespace velloran::core::db {
namespace {

TEST(InBatches, CoverEveryItemWithFewStatementShapes) {
  struct Case {
    std::size_t count;
    std::vector<std::size_t> sizes;  // bound per batch, padding included
  } cases[] = {
      {0, {}}, {1, {1}}, {3, {4}}, {8, {8}}, {9, {8, 1}}, {21, {8, 8, 8}},
  };
  for (const auto& c : cases) {
    std::vector<int> items(c.count);
    for (std::size_t i = 0; i < c.count; ++i) items[i] = static_cast<int>(i);
    std::vector<std::size_t> sizes;
    std::vector<int> seen;
    auto r = for_each_in_batch<int>(
        items,
        [&](std::span<const int> batch) -> SqlResult<void> {
          sizes.push_back(batch.size());
          for (int v : batch) {
            if (seen.empty() || seen.back() != v) seen.push_back(v);  // padding repeats the last item
          }
          return {};
        },
        /*max_batch=*/8);
    ASSERT_TRUE(r);
    EXPECT_EQ(sizes, c.sizes) << c.count;
    EXPECT_EQ(seen, items) << c.count;
  }
}

}  // namespace
}  // namespace velloran::core::db
