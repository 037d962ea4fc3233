// A thin layer over the SQLite C API: one connection with its prepared-statement cache, typed
// binding and reading, transactions and savepoints, and the error type of every database call.
//
//   auto rows = conn.query<std::string, std::optional<std::int64_t>>(
//       "SELECT id, word_count FROM notes WHERE path = ?", path);
//   auto title = conn.query_optional<std::string>("SELECT title FROM notes WHERE id = ?", id);
//   auto changed = conn.execute("UPDATE notes SET starred = ? WHERE id = ?", true, id);
//
// Arguments bind in order: integers, bool, double, texts (std::string, std::string_view,
// const char*), std::nullopt/nullptr and std::optional<T> (NULL when empty), blobs
// (std::vector<std::uint8_t>, std::span<const std::uint8_t>), `Value`, and a std::vector or
// std::span of any of these, which binds each element in turn (for IN lists).
// Rows read into the same kinds; reading NULL needs std::optional<T> (or `Value`).
//
// A Connection and everything taken from it (statements, transactions) belong to one thread at
// a time; the pool hands connections out exclusively.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velloran::core::db {

// The error of every database call. Its display text is what the command layer passes on.
struct SqlError {
  enum class Kind {
    Database,     // SQLite reported a failure
    RowNotFound,  // query_one found no row
    PoolTimedOut,
    PoolClosed,
    Decode,  // a column did not hold what the caller read it as
  };

  Kind kind = Kind::Database;
  int code = 0;         // Database: SQLite's extended result code
  std::string message;  // Database: SQLite's message; Decode: what went wrong

  static SqlError database(int code, std::string message);
  static SqlError row_not_found();
  static SqlError pool_timed_out();
  static SqlError pool_closed();
  static SqlError decode(std::string message);

  // "error returned from database: (code: 2067) UNIQUE constraint failed: notes.path", ...
  std::string to_string() const;
  // The primary result code (SQLITE_CONSTRAINT for every constraint failure, ...).
  int primary_code() const { return code & 0xff; }

  // Every core operation reports database failures as VaultError's Sql variant.
  operator VaultError() const { return VaultError::sql(to_string()); }  // NOLINT: implicit on purpose

  bool operator==(const SqlError&) const = default;
};

template <class T>
using SqlResult = base::Result<T, SqlError>;

// A dynamically typed SQL value.
using Blob = std::vector<std::uint8_t>;
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// "?,?,?" with n placeholders.
std::string placeholders(std::size_t n);

// The most values bound into one IN list; SQLite refuses statements with more than 32766
// parameters, so longer lists go in several statements.
inline constexpr std::size_t kMaxInList = 512;

// Calls fn(batch) for consecutive batches of `items`, each at most `max_batch` long, so that
// lists of any length can be bound into IN lists. A short last batch is padded to the next
// power of two by repeating its last item (harmless in an IN list), so that a statement shape
// needs only a few texts in the statement cache. fn returns SqlResult<void>; an error stops.
template <class T, class F>
SqlResult<void> for_each_in_batch(std::span<const T> items, F&& fn, std::size_t max_batch = kMaxInList) {
  std::vector<T> batch;
  for (std::size_t start = 0; start < items.size(); start += max_batch) {
    const std::size_t n = std::min(max_batch, items.size() - start);
    std::size_t padded = 1;
    while (padded < n) padded *= 2;
    padded = std::min(padded, max_batch);
    batch.assign(items.begin() + static_cast<std::ptrdiff_t>(start),
                 items.begin() + static_cast<std::ptrdiff_t>(start + n));
    batch.resize(padded, batch.back());
    if (auto r = fn(std::span<const T>(batch)); !r) return r;
  }
  return {};
}

class Connection;
class Statement;

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_expanded_range : std::false_type {};
template <class T, class A>
  requires(!std::is_same_v<T, std::uint8_t>)
struct is_expanded_range<std::vector<T, A>> : std::true_type {};
template <class T, std::size_t N>
  requires(!std::is_same_v<std::remove_const_t<T>, std::uint8_t>)
struct is_expanded_range<std::span<T, N>> : std::true_type {};

template <class... Ts>
struct row_type {
  using type = std::tuple<Ts...>;
};
template <class T>
struct row_type<T> {
  using type = T;
};

}  // namespace detail

// One row of a running statement; valid until the statement steps again.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  int column_count() const;
  std::string_view column_name(int index) const;
  bool is_null(int index) const;
  // A text column without copying it (empty for NULL); valid until the statement steps again.
  std::string_view text_view(int index) const;

  // Reads a column as T: an integer type, bool, double, std::string, Blob, Value or
  // std::optional of one of them.
  template <class T>
  SqlResult<T> get(int index) const;

  // Reads the first sizeof...(Ts) columns: the value itself for one column, a tuple otherwise.
  template <class... Ts>
  SqlResult<typename detail::row_type<Ts...>::type> read() const;

  // A blob column as SQLite holds it, without a copy: valid until the statement steps on or
  // ends. Empty for NULL.
  std::span<const std::uint8_t> blob_view(int index) const;

 private:
  std::int64_t int64(int index) const;
  double real(int index) const;
  std::string text(int index) const;
  Blob blob(int index) const;
  int type(int index) const;  // SQLite's fundamental type code
  SqlError unexpected_null(int index) const;

  template <class T>
  SqlResult<T> get_plain(int index) const;

  sqlite3_stmt* stmt_;
};

// A prepared statement, usually taken from its connection's cache. Going out of scope resets
// it and clears its bindings, so it can be handed out again. It must not outlive its
// connection.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Binds the arguments in order, starting at parameter 1 (clears earlier bindings first).
  template <class... A>
  SqlResult<void> bind_all(const A&... args) {
    clear();
    [[maybe_unused]] int index = 1;
    SqlResult<void> result;
    ((result = result ? bind_one(index, args) : result), ...);
    return result;
  }

  // Advances to the next row: true when a row is ready, false when the statement is done.
  SqlResult<bool> step();
  Row row() const { return Row(stmt_); }
  // Steps to the end; the number of rows that the statement changed.
  SqlResult<std::uint64_t> run();
  std::string_view sql() const;
  int parameter_count() const;

 private:
  friend class Connection;
  struct CacheEntry;
  Statement(Connection* conn, sqlite3_stmt* stmt, CacheEntry* entry)
      : conn_(conn), stmt_(stmt), entry_(entry) {}

  void clear();
  SqlResult<void> check_bind(int rc);
  SqlResult<void> bind_null(int index);
  SqlResult<void> bind_int64(int index, std::int64_t v);
  SqlResult<void> bind_double(int index, double v);
  SqlResult<void> bind_text(int index, std::string_view v);
  SqlResult<void> bind_blob(int index, std::span<const std::uint8_t> v);

  template <class T>
  SqlResult<void> bind_one(int& index, const T& v);

  Connection* conn_;
  sqlite3_stmt* stmt_;
  CacheEntry* entry_;  // null: prepared outside the cache, finalised on destruction
};

enum class TxBehavior { Deferred, Immediate };

// Tells, without reading a table, whether the main database may have changed: taken twice on one
// connection, equal marks mean that no other connection or process committed and no row was
// changed through this connection in between. Marks of two connections never compare equal.
struct ChangeMark {
  std::uint64_t connection = 0;   // unique among the connections the process opens
  std::int64_t data_version = 0;  // commits by others, as PRAGMA data_version counts them
  std::int64_t own_changes = 0;   // rows changed through this connection
  bool operator==(const ChangeMark&) const = default;
};

// A transaction (or, nested inside another, a savepoint). Rolled back when it goes out of
// scope without commit().
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  SqlResult<void> commit();
  SqlResult<void> rollback();

 private:
  friend class Connection;
  Transaction(Connection* conn, int depth) : conn_(conn), depth_(depth) {}
  Connection* conn_;
  int depth_;  // 1: the outer transaction; more: a savepoint
  bool done_ = false;
};

struct ConnectOptions {
  std::filesystem::path file;
  bool create_if_missing = true;
  std::chrono::milliseconds busy_timeout = std::chrono::seconds(15);
  std::size_t statement_cache_capacity = 100;
  // A private scratch file of this process instead of the index: no log and no syncs (a crash
  // leaves a file to throw away, never a database to keep), no foreign-key checks, and held
  // exclusively from the first write until it is closed.
  bool scratch = false;
};

class Connection {
 public:
  // Opens the file and applies the settings every index connection carries: extended result
  // codes, busy timeout, then the pragmas journal_mode=WAL, foreign_keys=ON, synchronous=NORMAL
  // (a scratch file gets its own, see ConnectOptions).
  static SqlResult<Connection> open(const ConnectOptions& options);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // A statement from the cache (least recently used beyond the capacity is finalised). A text
  // whose cached statement is still in use is prepared afresh for this use only.
  SqlResult<Statement> prepare(std::string_view sql);

  // Runs one statement with its arguments to the end; the number of rows changed.
  template <class... A>
  SqlResult<std::uint64_t> execute(std::string_view sql, const A&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return base::fail(stmt.error());
    if (auto b = stmt->bind_all(args...); !b) return base::fail(b.error());
    return stmt->run();
  }

  // Runs a script of several statements without parameters (not cached).
  SqlResult<void> execute_batch(std::string_view script);

  // Every row, read as Ts (see Row::read).
  template <class... Ts, class... A>
  SqlResult<std::vector<typename detail::row_type<Ts...>::type>> query(std::string_view sql, const A&... args) {
    std::vector<typename detail::row_type<Ts...>::type> out;
    auto r = for_each_row(
        sql,
        [&](const Row& row) -> SqlResult<void> {
          auto v = row.read<Ts...>();
          if (!v) return base::fail(v.error());
          out.push_back(std::move(*v));
          return {};
        },
        args...);
    if (!r) return base::fail(r.error());
    return out;
  }

  // The first row, or nothing.
  template <class... Ts, class... A>
  SqlResult<std::optional<typename detail::row_type<Ts...>::type>> query_optional(std::string_view sql,
                                                                                  const A&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return base::fail(stmt.error());
    if (auto b = stmt->bind_all(args...); !b) return base::fail(b.error());
    auto has = stmt->step();
    if (!has) return base::fail(has.error());
    if (!*has) return std::optional<typename detail::row_type<Ts...>::type>();
    auto v = stmt->row().template read<Ts...>();
    if (!v) return base::fail(v.error());
    return std::optional<typename detail::row_type<Ts...>::type>(std::move(*v));
  }

  // The first row; SqlError::row_not_found() when there is none.
  template <class... Ts, class... A>
  SqlResult<typename detail::row_type<Ts...>::type> query_one(std::string_view sql, const A&... args) {
    auto v = query_optional<Ts...>(sql, args...);
    if (!v) return base::fail(v.error());
    if (!*v) return base::fail(SqlError::row_not_found());
    return std::move(**v);
  }

  // Calls fn(const Row&) for every row; fn returns SqlResult<void> and stops the walk with an
  // error.
  template <class F, class... A>
  SqlResult<void> for_each_row(std::string_view sql, F&& fn, const A&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return base::fail(stmt.error());
    if (auto b = stmt->bind_all(args...); !b) return base::fail(b.error());
    for (;;) {
      auto has = stmt->step();
      if (!has) return base::fail(has.error());
      if (!*has) return {};
      if (auto r = fn(stmt->row()); !r) return base::fail(r.error());
    }
  }

  // BEGIN (or a SAVEPOINT when a transaction is already open on this connection).
  SqlResult<Transaction> transaction(TxBehavior behavior = TxBehavior::Deferred);

  // Runs fn(Connection&) inside a transaction: commits when it returns a value, rolls back when
  // it returns an error. fn returns std::expected<T, E> where E can be made from SqlError.
  template <class F>
  auto with_transaction(F&& fn, TxBehavior behavior = TxBehavior::Deferred) -> std::invoke_result_t<F, Connection&> {
    using R = std::invoke_result_t<F, Connection&>;
    using E = typename R::error_type;
    auto tx = transaction(behavior);
    if (!tx) return R(std::unexpect, E(tx.error()));
    R result = fn(*this);
    if (!result) return result;  // the guard rolls back
    if (auto c = tx->commit(); !c) return R(std::unexpect, E(c.error()));
    return result;
  }

  std::int64_t last_insert_rowid() const;

  // Reads go through a memory map of the file by default. A read of most of the file goes
  // around it (pages copied into the connection's small cache instead), since every page it
  // touched would stay mapped, and be counted as the process's memory, as long as the
  // connection stays open; switching the map back on starts from an empty map.
  SqlResult<void> set_memory_map(bool on);

  // This connection's mark as of now (inside a transaction: as of the transaction's snapshot).
  SqlResult<ChangeMark> change_mark();
  // True while a transaction is open on this connection.
  bool in_transaction() const;
  std::size_t cached_statements() const;
  sqlite3* handle() const;

  // The error SQLite reports for the last call on this connection.
  SqlError last_error(int rc) const;

 private:
  friend class Statement;
  friend class Transaction;
  struct State;
  explicit Connection(std::unique_ptr<State> state);
  void release(Statement::CacheEntry* entry);

  std::unique_ptr<State> state_;
};

// The memory map of a connection switched off while one lives (see Connection::set_memory_map),
// and on again after; a failure either way leaves only a slower connection.
class WithoutMemoryMap {
 public:
  explicit WithoutMemoryMap(Connection& conn) : conn_(conn), off_(conn.set_memory_map(false).has_value()) {}
  ~WithoutMemoryMap() {
    if (off_) (void)conn_.set_memory_map(true);
  }
  WithoutMemoryMap(const WithoutMemoryMap&) = delete;
  WithoutMemoryMap& operator=(const WithoutMemoryMap&) = delete;

 private:
  Connection& conn_;
  bool off_;
};

// ---- template definitions ----

template <class T>
SqlResult<void> Statement::bind_one(int& index, const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (detail::is_expanded_range<U>::value) {
    for (const auto& item : v) {
      if (auto r = bind_one(index, item); !r) return r;
    }
    return {};
  } else {
    const int at = index++;
    if constexpr (std::is_same_v<U, std::nullptr_t> || std::is_same_v<U, std::nullopt_t> ||
                  std::is_same_v<U, std::monostate>) {
      return bind_null(at);
    } else if constexpr (detail::is_optional<U>::value) {
      --index;
      if (!v) return bind_null(index++);
      return bind_one(index, *v);
    } else if constexpr (std::is_same_v<U, bool>) {
      return bind_int64(at, v ? 1 : 0);
    } else if constexpr (std::is_integral_v<U>) {
      return bind_int64(at, static_cast<std::int64_t>(v));
    } else if constexpr (std::is_floating_point_v<U>) {
      return bind_double(at, static_cast<double>(v));
    } else if constexpr (std::is_same_v<U, Blob> || std::is_same_v<U, std::span<const std::uint8_t>> ||
                         std::is_same_v<U, std::span<std::uint8_t>>) {
      return bind_blob(at, std::span<const std::uint8_t>(v.data(), v.size()));
    } else if constexpr (std::is_same_v<U, Value>) {
      --index;
      return std::visit([&](const auto& x) { return bind_one(index, x); }, v);
    } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
      return bind_text(at, std::string_view(v));
    } else {
      static_assert(sizeof(U) == 0, "no SQL binding for this type");
    }
  }
}

template <class T>
SqlResult<T> Row::get_plain(int index) const {
  const int t = type(index);
  constexpr int kNull = 5;  // SQLITE_NULL
  if constexpr (std::is_same_v<T, Value>) {
    switch (t) {
      case 1: return Value(int64(index));
      case 2: return Value(real(index));
      case 3: return Value(text(index));
      case 4: return Value(blob(index));
      default: return Value(std::monostate{});
    }
  } else {
    if (t == kNull) return base::fail(unexpected_null(index));
    if constexpr (std::is_same_v<T, bool>) {
      return int64(index) != 0;
    } else if constexpr (std::is_integral_v<T>) {
      return static_cast<T>(int64(index));
    } else if constexpr (std::is_floating_point_v<T>) {
      return static_cast<T>(real(index));
    } else if constexpr (std::is_same_v<T, std::string>) {
      return text(index);
    } else if constexpr (std::is_same_v<T, Blob>) {
      return blob(index);
    } else {
      static_assert(sizeof(T) == 0, "no SQL column reading for this type");
    }
  }
}

template <class T>
SqlResult<T> Row::get(int index) const {
  if constexpr (detail::is_optional<T>::value) {
    if (is_null(index)) return T();
    auto v = get_plain<typename T::value_type>(index);
    if (!v) return base::fail(v.error());
    return T(std::move(*v));
  } else {
    return get_plain<T>(index);
  }
}

template <class... Ts>
SqlResult<typename detail::row_type<Ts...>::type> Row::read() const {
  if constexpr (sizeof...(Ts) == 1) {
    return get<Ts...>(0);
  } else {
    std::tuple<SqlResult<Ts>...> parts;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((std::get<I>(parts) = get<Ts>(static_cast<int>(I))), ...);
    }(std::index_sequence_for<Ts...>{});
    std::optional<SqlError> err;
    std::apply([&](const auto&... p) { ((!err && !p ? (void)(err = p.error()) : (void)0), ...); }, parts);
    if (err) return base::fail(*err);
    return std::apply([](auto&... p) { return std::tuple<Ts...>(std::move(*p)...); }, parts);
  }
}

}  // namespace velloran::core::db
