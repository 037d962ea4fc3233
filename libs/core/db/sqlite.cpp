#include "core/db/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <list>
#include <thread>
#include <unordered_map>

namespace velloran::core::db {

namespace {
// The library's own upper limit for a memory map.
constexpr const char* kMapOn = "PRAGMA mmap_size = 2147418112";
}  // namespace

// ---- SqlError ----

SqlError SqlError::database(int code, std::string message) {
  return SqlError{Kind::Database, code, std::move(message)};
}
SqlError SqlError::row_not_found() { return SqlError{Kind::RowNotFound, 0, {}}; }
SqlError SqlError::pool_timed_out() { return SqlError{Kind::PoolTimedOut, 0, {}}; }
SqlError SqlError::pool_closed() { return SqlError{Kind::PoolClosed, 0, {}}; }
SqlError SqlError::decode(std::string message) { return SqlError{Kind::Decode, 0, std::move(message)}; }

std::string SqlError::to_string() const {
  switch (kind) {
    case Kind::Database: return fmt::format("error returned from database: (code: {}) {}", code, message);
    case Kind::RowNotFound: return "no rows returned by a query that expected to return at least one row";
    case Kind::PoolTimedOut: return "pool timed out while waiting for an open connection";
    case Kind::PoolClosed: return "attempted to acquire a connection on a closed pool";
    case Kind::Decode: return "error occurred while decoding column " + message;
  }
  return {};
}

std::string placeholders(std::size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += '?';
  }
  return out;
}

// ---- Row ----

int Row::column_count() const { return sqlite3_column_count(stmt_); }
std::string_view Row::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? std::string_view(name) : std::string_view();
}
bool Row::is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }
int Row::type(int index) const { return sqlite3_column_type(stmt_, index); }
std::int64_t Row::int64(int index) const { return sqlite3_column_int64(stmt_, index); }
double Row::real(int index) const { return sqlite3_column_double(stmt_, index); }

std::string Row::text(int index) const { return std::string(text_view(index)); }

std::string_view Row::text_view(int index) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int n = sqlite3_column_bytes(stmt_, index);
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

Blob Row::blob(int index) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  const int n = sqlite3_column_bytes(stmt_, index);
  return p ? Blob(p, p + n) : Blob();
}

std::span<const std::uint8_t> Row::blob_view(int index) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  const int n = sqlite3_column_bytes(stmt_, index);
  return p ? std::span<const std::uint8_t>(p, static_cast<std::size_t>(n)) : std::span<const std::uint8_t>();
}

SqlError Row::unexpected_null(int index) const {
  return SqlError::decode(fmt::format("{} ({}): unexpected NULL", index, column_name(index)));
}

// ---- Connection state and statement cache ----

struct Statement::CacheEntry {
  std::string sql;
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

std::atomic<std::uint64_t> next_connection_serial{1};

struct Connection::State {
  sqlite3* db = nullptr;
  const std::uint64_t serial = next_connection_serial++;
  std::size_t capacity = 100;
  int tx_depth = 0;
  // Most recently used first. The map's keys view the entries' own texts, which stay put
  // because list nodes never move.
  std::list<Statement::CacheEntry> lru;
  std::unordered_map<std::string_view, std::list<Statement::CacheEntry>::iterator> index;

  ~State() {
    for (auto& e : lru) sqlite3_finalize(e.stmt);
    if (db) sqlite3_close_v2(db);
  }

  void evict_over_capacity() {
    auto it = lru.end();
    while (lru.size() > capacity && it != lru.begin()) {
      --it;
      if (it->in_use) continue;
      sqlite3_finalize(it->stmt);
      index.erase(std::string_view(it->sql));
      it = lru.erase(it);
    }
  }
};

Connection::Connection(std::unique_ptr<State> state) : state_(std::move(state)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

SqlError Connection::last_error(int rc) const {
  int code = state_ && state_->db ? sqlite3_extended_errcode(state_->db) : rc;
  // The connection's code can be stale when the failure came from a routine that does not set
  // it (bind errors, for instance); the returned code is authoritative then.
  if ((code & 0xff) != (rc & 0xff)) code = rc;
  const char* msg = state_ && state_->db ? sqlite3_errmsg(state_->db) : sqlite3_errstr(rc);
  return SqlError::database(code, msg ? msg : sqlite3_errstr(rc));
}

SqlResult<Connection> Connection::open(const ConnectOptions& options) {
  // SQLite counts every allocation under a global mutex unless told not to; nothing here reads
  // the counts. Only possible before the library initialises; a later call changes nothing.
  static const bool configured = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
  (void)configured;
  auto state = std::make_unique<State>();
  state->capacity = options.statement_cache_capacity;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (options.create_if_missing) flags |= SQLITE_OPEN_CREATE;
  const std::string file = options.file.string();
  int rc = sqlite3_open_v2(file.c_str(), &state->db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqlError err = state->db ? SqlError::database(sqlite3_extended_errcode(state->db), sqlite3_errmsg(state->db))
                             : SqlError::database(rc, sqlite3_errstr(rc));
    return base::fail(std::move(err));
  }
  sqlite3_extended_result_codes(state->db, 1);
  sqlite3_busy_timeout(state->db, static_cast<int>(options.busy_timeout.count()));
  Connection conn(std::move(state));
  // Switching a new file to WAL, or a first read while another process does so, can answer
  // SQLITE_BUSY at once without consulting the busy handler: retry those within the timeout.
  const auto deadline = std::chrono::steady_clock::now() + options.busy_timeout;
  const auto exec_retrying_busy = [&](const char* sql) {
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
      const int result = sqlite3_exec(conn.state_->db, sql, nullptr, nullptr, nullptr);
      if ((result & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() + pause > deadline) return result;
      std::this_thread::sleep_for(pause);
    }
  };
  if (options.scratch) {
    rc = sqlite3_exec(conn.state_->db,
                      "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE; "
                      "PRAGMA temp_store = MEMORY",
                      nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return base::fail(conn.last_error(rc));
    return conn;
  }
  // A file that is not a database fails at the first pragma, which is the first read.
  // Reads go through a memory map of the file unless told not to: searches that scan or look up
  // many rows spent most of their time in a system call and a copy per page.
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON", "PRAGMA synchronous = NORMAL",
                             options.memory_map && !options.scratch ? kMapOn : "PRAGMA mmap_size = 0"}) {
    rc = exec_retrying_busy(pragma);
    if (rc != SQLITE_OK) return base::fail(conn.last_error(rc));
  }
  // A first read opens the write-ahead log, so its files exist from the first opening on.
  rc = exec_retrying_busy("SELECT COUNT(*) FROM sqlite_master");
  if (rc != SQLITE_OK) return base::fail(conn.last_error(rc));
  return conn;
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  State& s = *state_;
  auto found = s.index.find(sql);
  if (found != s.index.end()) {
    auto it = found->second;
    if (!it->in_use) {
      s.lru.splice(s.lru.begin(), s.lru, it);
      it->in_use = true;
      return Statement(this, it->stmt, &*it);
    }
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(s.db, sql.data(), static_cast<int>(sql.size()),
                                    found == s.index.end() && s.capacity > 0 ? SQLITE_PREPARE_PERSISTENT : 0,
                                    &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return base::fail(last_error(rc));
  }
  if (stmt == nullptr) return base::fail(SqlError::database(SQLITE_MISUSE, "empty statement"));
  if (found != s.index.end() || s.capacity == 0) return Statement(this, stmt, nullptr);
  s.lru.push_front(Statement::CacheEntry{std::string(sql), stmt, true});
  s.index.emplace(std::string_view(s.lru.front().sql), s.lru.begin());
  s.evict_over_capacity();
  return Statement(this, stmt, &s.lru.front());
}

void Connection::release(Statement::CacheEntry* entry) {
  entry->in_use = false;
  state_->evict_over_capacity();
}

SqlResult<void> Connection::execute_batch(std::string_view script) {
  // sqlite3_exec wants a terminated text.
  const std::string text(script);
  const int rc = sqlite3_exec(state_->db, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return base::fail(last_error(rc));
  return {};
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(state_->db); }

SqlResult<void> Connection::set_memory_map(bool on) { return execute_batch(on ? kMapOn : "PRAGMA mmap_size = 0"); }

MemoryMapScope::MemoryMapScope(Connection& conn, bool on) : conn_(conn) {
  // A setting that cannot be read counts as mapped: switching off a map that was not there costs
  // only a pragma.
  auto size = conn.query_one<std::int64_t>("PRAGMA mmap_size");
  was_on_ = !size || *size > 0;
  changed_ = was_on_ != on && conn.set_memory_map(on).has_value();
}

SqlResult<ChangeMark> Connection::change_mark() {
  auto version = query_one<std::int64_t>("PRAGMA data_version");
  if (!version) return base::fail(version.error());
  return ChangeMark{state_->serial, *version, sqlite3_total_changes64(state_->db)};
}
bool Connection::in_transaction() const { return sqlite3_get_autocommit(state_->db) == 0; }
std::size_t Connection::cached_statements() const { return state_->lru.size(); }
sqlite3* Connection::handle() const { return state_->db; }

SqlResult<Transaction> Connection::transaction(TxBehavior behavior) {
  const int depth = state_->tx_depth + 1;
  std::string sql;
  if (depth == 1) {
    sql = behavior == TxBehavior::Immediate ? "BEGIN IMMEDIATE" : "BEGIN";
  } else {
    sql = fmt::format("SAVEPOINT _sp{}", depth);
  }
  // Through the statement cache: a long run opens a savepoint per item.
  if (auto r = execute(sql); !r) return base::fail(r.error());
  state_->tx_depth = depth;
  return Transaction(this, depth);
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept : conn_(other.conn_), stmt_(other.stmt_), entry_(other.entry_) {
  other.stmt_ = nullptr;
  other.entry_ = nullptr;
}

Statement::~Statement() {
  if (!stmt_) return;
  if (entry_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    conn_->release(entry_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

void Statement::clear() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

SqlResult<void> Statement::check_bind(int rc) {
  if (rc == SQLITE_OK) return {};
  if (rc == SQLITE_RANGE) {
    return base::fail(SqlError::database(
        rc, fmt::format("bind index out of range: the statement has {} parameters", parameter_count())));
  }
  return base::fail(conn_->last_error(rc));
}

SqlResult<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }
SqlResult<void> Statement::bind_int64(int index, std::int64_t v) {
  return check_bind(sqlite3_bind_int64(stmt_, index, v));
}
SqlResult<void> Statement::bind_double(int index, double v) { return check_bind(sqlite3_bind_double(stmt_, index, v)); }
// Values are bound without a copy (SQLITE_STATIC): every caller binds and steps within one call
// whose arguments outlive it, and a statement's bindings are cleared before it goes back to
// the cache.
SqlResult<void> Statement::bind_text(int index, std::string_view v) {
  return check_bind(
      sqlite3_bind_text64(stmt_, index, v.data(), static_cast<sqlite3_uint64>(v.size()), SQLITE_STATIC, SQLITE_UTF8));
}
// A string's own terminating NUL is made known to SQLite (a length of -1), unless the text holds a
// NUL of its own that would cut it short there. SQLite reads a bound value as a C string without a
// copy only when it knows the value is terminated: the full-text table's tokeniser reads each
// column so, and for a note's body that copy would be as large as the note.
SqlResult<void> Statement::bind_text(int index, const std::string& v) {
  if (std::memchr(v.data(), '\0', v.size()) != nullptr) return bind_text(index, std::string_view(v));
  return check_bind(sqlite3_bind_text(stmt_, index, v.c_str(), -1, SQLITE_STATIC));
}
SqlResult<void> Statement::bind_blob(int index, std::span<const std::uint8_t> v) {
  // A zero-length blob is still a blob, not NULL: SQLite needs a non-null pointer for that.
  static const std::uint8_t empty = 0;
  return check_bind(sqlite3_bind_blob64(stmt_, index, v.empty() ? &empty : v.data(),
                                        static_cast<sqlite3_uint64>(v.size()), SQLITE_STATIC));
}

SqlResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  SqlError err = conn_->last_error(rc);
  sqlite3_reset(stmt_);
  return base::fail(std::move(err));
}

SqlResult<std::uint64_t> Statement::run() {
  for (;;) {
    auto has = step();
    if (!has) return base::fail(has.error());
    if (!*has) break;
  }
  return static_cast<std::uint64_t>(sqlite3_changes64(sqlite3_db_handle(stmt_)));
}

std::string_view Statement::sql() const { return sqlite3_sql(stmt_); }
int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

// ---- Transaction ----

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(other.conn_), depth_(other.depth_), done_(other.done_) {
  other.done_ = true;
}

Transaction::~Transaction() {
  if (!done_) (void)rollback();
}

SqlResult<void> Transaction::commit() {
  assert(!done_ && conn_->state_->tx_depth == depth_ && "transactions end innermost first");
  done_ = true;
  conn_->state_->tx_depth = depth_ - 1;
  if (depth_ == 1) {
    SqlResult<void> r;
    if (auto c = conn_->execute("COMMIT"); !c) r = base::fail(c.error());
    // A failed COMMIT (SQLITE_BUSY) leaves the transaction open; end it so that the connection
    // goes back to the pool clean.
    if (!r && conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
    return r;
  }
  if (auto r = conn_->execute(fmt::format("RELEASE _sp{}", depth_)); !r) return base::fail(r.error());
  return {};
}

SqlResult<void> Transaction::rollback() {
  assert(!done_ && conn_->state_->tx_depth == depth_ && "transactions end innermost first");
  done_ = true;
  conn_->state_->tx_depth = depth_ - 1;
  if (depth_ == 1) {
    // SQLite may already have rolled back on its own (after some errors); that is no failure.
    if (!conn_->in_transaction()) return {};
    return conn_->execute_batch("ROLLBACK");
  }
  if (auto r = conn_->execute_batch(fmt::format("ROLLBACK TO _sp{}", depth_)); !r) return r;
  return conn_->execute_batch(fmt::format("RELEASE _sp{}", depth_));
}

}  // namespace velloran::core::db
