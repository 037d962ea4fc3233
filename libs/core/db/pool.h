// The connection pool of one index database: a shared handle (copies reach the same
// connections) that hands out connections exclusively, opens them on demand up to a limit,
// serves waiting callers first come first served, and closes connections past their idle or
// lifetime limits.
//
//   auto conn = pool.acquire();            // waits at most the acquire timeout
//   if (!conn) return base::fail(conn.error());
//   auto n = (*conn)->query_one<std::int64_t>("SELECT COUNT(*) FROM notes");
//
// The connection goes back to the pool when the guard goes out of scope; a transaction left
// open on it is rolled back first.
//
// The rule every user of a pool keeps: never wait for a connection while holding one of the
// same pool. A caller that holds a connection passes it down to whatever it calls (functions
// that read the index take a `Connection&` for this), or gives it back first. With N callers
// each holding one of N connections and asking for another, all of them wait until the acquire
// timeout. `try_acquire`, which never waits, is the one way to take a second connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "core/db/sqlite.h"

namespace velloran::core::db {

struct PoolOptions {
  std::size_t max_connections = 8;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
  // Acquiring slower than this logs a warning.
  std::chrono::milliseconds slow_acquire = std::chrono::seconds(2);
};

class Pool;

// A connection taken from the pool; returns it when it goes out of scope.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&& other) noexcept;
  PooledConnection& operator=(PooledConnection&&) = delete;
  PooledConnection(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }

  struct Slot;  // the pool's bookkeeping of one open connection

 private:
  friend class Pool;
  struct Shared;
  PooledConnection(std::shared_ptr<Shared> pool, std::unique_ptr<Connection> conn, std::unique_ptr<Slot> slot);

  std::shared_ptr<Shared> pool_;
  std::unique_ptr<Connection> conn_;
  std::unique_ptr<Slot> slot_;
};

class Pool {
 public:
  // Builds the pool and opens its first connection at once (creating the file when missing);
  // that connection's failure is returned.
  static SqlResult<Pool> open(ConnectOptions connect, PoolOptions options = {});

  // A free connection: an idle one that passes its check (no transaction open, its database
  // file still the one at its path; one that fails is closed), else a new one while fewer than
  // the limit are open, else the caller queues behind earlier callers until one is released.
  // Fails with SqlError::pool_timed_out() after the acquire timeout, SqlError::pool_closed()
  // once close() has begun, or the error of opening a new connection.
  SqlResult<PooledConnection> acquire() const;

  // An idle connection, or a new one while fewer than the limit are open, without waiting:
  // nothing when neither is at hand right now or callers are queued, or once the pool is closed.
  // Fails only with the error of opening a new connection.
  SqlResult<std::optional<PooledConnection>> try_acquire() const;

  // Closes the pool: queued and later acquire() calls fail with pool_closed(), idle connections
  // close at once, and the call waits until every connection handed out has come back and is
  // closed. Must not be called while the calling thread holds one of the pool's connections.
  void close() const;
  bool is_closed() const;

  // Connections open right now (idle or handed out), and of them the idle ones.
  std::size_t size() const;
  std::size_t idle() const;
  // Callers queued in acquire() right now.
  std::size_t waiting() const;
  const PoolOptions& options() const;

  // Two handles are equal when they reach the same connections (copies of one pool).
  bool operator==(const Pool& other) const { return shared_ == other.shared_; }

 private:
  explicit Pool(std::shared_ptr<PooledConnection::Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<PooledConnection::Shared> shared_;
};

}  // namespace velloran::core::db
