#include "core/db/pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include <sqlite3.h>

#include "base/log.h"

namespace velloran::core::db {

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "velloran_core::db";

// The check of an idle connection before it is handed out: no transaction left open, and its
// database file is still the file at its path. A file deleted, renamed or replaced since the
// connection opened it would take writes that no other connection ever reads.
bool fit_for_reuse(const Connection& conn) {
  if (conn.in_transaction()) return false;
  int moved = 0;
  if (sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return true;
  return moved == 0;
}
}  // namespace

struct PooledConnection::Slot {
  Clock::time_point created;
  Clock::time_point idle_since;
};

struct PooledConnection::Shared {
  ConnectOptions connect;
  PoolOptions options;

  // A caller queued in acquire(). Each waiter sleeps on its own condition, so a returned
  // connection wakes the one caller whose turn it is instead of every waiting thread.
  struct Waiter {
    std::condition_variable cv;
  };

  std::mutex mu;
  std::condition_variable drained;  // close() waits here for `open` to reach zero
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::unique_ptr<Slot> slot;
  };
  std::deque<Idle> idle;   // guarded by mu; most recently returned at the back
  std::size_t open = 0;    // guarded by mu; idle + handed out + being opened
  bool closed = false;     // guarded by mu
  std::deque<Waiter*> queue;  // guarded by mu; waiting callers, oldest first

  bool expired(const Slot& slot, Clock::time_point now) const {
    return now - slot.created >= options.max_lifetime || now - slot.idle_since >= options.idle_timeout;
  }

  // Under the lock: wakes the oldest waiter when it could be served now. Its condition is
  // signalled under the lock, as a waiter that timed out leaves the queue (and its condition
  // goes away) only under the lock.
  void wake_first_locked() {
    if (queue.empty()) return;
    if (closed || !idle.empty() || open < options.max_connections) queue.front()->cv.notify_one();
  }

  // Under the lock: a change that close() may be waiting for.
  void opened_or_closed_locked() {
    if (closed && open == 0) drained.notify_all();
  }

  // Takes the idle connections past their limits out of the pool; the caller closes them
  // after letting go of the lock.
  std::vector<Idle> take_expired(Clock::time_point now) {
    std::vector<Idle> out;
    for (auto it = idle.begin(); it != idle.end();) {
      if (expired(*it->slot, now)) {
        out.push_back(std::move(*it));
        it = idle.erase(it);
        --open;
      } else {
        ++it;
      }
    }
    return out;
  }

  // Under the lock: the most recently returned idle connection, or the right to open a new one
  // below the limit (`open_new`). False when neither is at hand.
  bool take_locked(Clock::time_point now, std::vector<Idle>& to_close, Idle& taken, bool& open_new);
  // Outside the lock: opens the connection when `open_new` and wraps it for the caller.
  SqlResult<PooledConnection> finish(const std::shared_ptr<Shared>& self, Idle taken, bool open_new,
                                     Clock::time_point start);

  void give_back(std::unique_ptr<Connection> conn, std::unique_ptr<Slot> slot) {
    // A guard dropped in the middle of a transaction must not hand the open transaction to the
    // next caller.
    bool usable = true;
    if (conn->in_transaction()) usable = conn->execute_batch("ROLLBACK").has_value() && !conn->in_transaction();
    std::vector<Idle> to_close;
    {
      std::lock_guard lk(mu);
      const auto now = Clock::now();
      slot->idle_since = now;
      if (closed || !usable || now - slot->created >= options.max_lifetime) {
        to_close.push_back(Idle{std::move(conn), std::move(slot)});
        --open;
      } else {
        idle.push_back(Idle{std::move(conn), std::move(slot)});
      }
      auto expired_now = take_expired(now);
      for (auto& e : expired_now) to_close.push_back(std::move(e));
      wake_first_locked();
      opened_or_closed_locked();
    }
    to_close.clear();  // closes outside the lock
  }
};

PooledConnection::PooledConnection(std::shared_ptr<Shared> pool, std::unique_ptr<Connection> conn,
                                   std::unique_ptr<Slot> slot)
    : pool_(std::move(pool)), conn_(std::move(conn)), slot_(std::move(slot)) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept = default;

PooledConnection::~PooledConnection() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_), std::move(slot_));
}

SqlResult<Pool> Pool::open(ConnectOptions connect, PoolOptions options) {
  auto shared = std::make_shared<PooledConnection::Shared>();
  shared->connect = std::move(connect);
  shared->options = options;
  Pool pool(std::move(shared));
  auto first = pool.acquire();
  if (!first) return base::fail(first.error());
  return pool;
}

bool PooledConnection::Shared::take_locked(Clock::time_point now, std::vector<Idle>& to_close, Idle& taken,
                                           bool& open_new) {
  for (auto& e : take_expired(now)) to_close.push_back(std::move(e));
  while (!idle.empty()) {
    Idle candidate = std::move(idle.back());
    idle.pop_back();
    if (fit_for_reuse(*candidate.conn)) {
      taken = std::move(candidate);
      return true;
    }
    to_close.push_back(std::move(candidate));
    --open;
  }
  if (open < options.max_connections) {
    ++open;
    open_new = true;
    return true;
  }
  return false;
}

SqlResult<PooledConnection> PooledConnection::Shared::finish(const std::shared_ptr<Shared>& self, Idle taken,
                                                             bool open_new, Clock::time_point start) {
  if (open_new) {
    auto opened = Connection::open(connect);
    if (!opened) {
      std::lock_guard lk(mu);
      --open;
      wake_first_locked();
      opened_or_closed_locked();
      return base::fail(opened.error());
    }
    taken.conn = std::make_unique<Connection>(std::move(*opened));
    const auto now = Clock::now();
    taken.slot = std::make_unique<PooledConnection::Slot>(PooledConnection::Slot{now, now});
  }
  const auto elapsed = Clock::now() - start;
  if (elapsed > options.slow_acquire) {
    base::log::warn(kTarget, "slow connection acquire",
                    {{"elapsed_ms", std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()}});
  }
  return PooledConnection(self, std::move(taken.conn), std::move(taken.slot));
}

SqlResult<PooledConnection> Pool::acquire() const {
  auto& s = *shared_;
  const auto start = Clock::now();
  const auto deadline = start + s.options.acquire_timeout;
  std::vector<PooledConnection::Shared::Idle> to_close;
  PooledConnection::Shared::Idle taken;
  bool open_new = false;
  {
    std::unique_lock lk(s.mu);
    if (s.closed) return base::fail(SqlError::pool_closed());
    // Nobody queued and a connection at hand: no queueing at all.
    if (!s.queue.empty() || !s.take_locked(start, to_close, taken, open_new)) {
      PooledConnection::Shared::Waiter me;
      s.queue.push_back(&me);
      // Leaves the queue; the next waiter gets its turn when it can be served.
      auto leave_queue = [&] {
        s.queue.erase(std::find(s.queue.begin(), s.queue.end(), &me));
        s.wake_first_locked();
      };
      for (;;) {
        if (s.closed) {
          leave_queue();
          return base::fail(SqlError::pool_closed());
        }
        if (s.queue.front() == &me && s.take_locked(Clock::now(), to_close, taken, open_new)) {
          leave_queue();
          break;
        }
        if (Clock::now() >= deadline) {
          leave_queue();
          return base::fail(SqlError::pool_timed_out());
        }
        me.cv.wait_until(lk, deadline);
      }
    }
  }
  to_close.clear();
  return s.finish(shared_, std::move(taken), open_new, start);
}

SqlResult<std::optional<PooledConnection>> Pool::try_acquire() const {
  auto& s = *shared_;
  const auto start = Clock::now();
  std::vector<PooledConnection::Shared::Idle> to_close;
  PooledConnection::Shared::Idle taken;
  bool open_new = false;
  {
    std::lock_guard lk(s.mu);
    // Callers already queued come first: taking a connection past them would not be fair.
    if (s.closed || !s.queue.empty() || !s.take_locked(start, to_close, taken, open_new)) {
      return std::optional<PooledConnection>();
    }
  }
  to_close.clear();
  auto conn = s.finish(shared_, std::move(taken), open_new, start);
  if (!conn) return base::fail(conn.error());
  return std::optional<PooledConnection>(std::move(*conn));
}

void Pool::close() const {
  auto& s = *shared_;
  std::deque<PooledConnection::Shared::Idle> to_close;
  {
    std::lock_guard lk(s.mu);
    s.closed = true;
    to_close.swap(s.idle);
    s.open -= to_close.size();
    for (auto* w : s.queue) w->cv.notify_one();
  }
  to_close.clear();
  std::unique_lock lk(s.mu);
  s.drained.wait(lk, [&] { return s.open == 0; });
}

bool Pool::is_closed() const {
  std::lock_guard lk(shared_->mu);
  return shared_->closed;
}

std::size_t Pool::size() const {
  std::lock_guard lk(shared_->mu);
  return shared_->open;
}

std::size_t Pool::idle() const {
  std::lock_guard lk(shared_->mu);
  return shared_->idle.size();
}

std::size_t Pool::waiting() const {
  std::lock_guard lk(shared_->mu);
  return shared_->queue.size();
}

const PoolOptions& Pool::options() const { return shared_->options; }

}  // namespace velloran::core::db
