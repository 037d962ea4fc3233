// Thread pools that run tasks: a fixed worker pool for short jobs and an elastic pool for
// blocking work (file walks, SQLite calls, long computations), which starts threads on demand
// up to a limit and lets idle ones end after a while.
//
// spawn() takes a callable, either f() or f(std::stop_token), and returns its Task handle (see
// task.h). Destroying a pool aborts every task: queued tasks end cancelled without running,
// running ones are asked to stop and are waited for. A task body that panics or throws ends
// the task "panicked"; the failure is reported through the panic hook (base/panic.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/panic.h"
#include "base/rt/task.h"

namespace velloran::base::rt {

class ThreadPool {
 public:
  struct Options {
    std::size_t min_threads = 0;  // started at once and kept
    std::size_t max_threads = 1;
    std::chrono::milliseconds keep_alive{10'000};  // idle time after which an extra thread ends
  };

  // A fixed pool of `threads` workers.
  static Options fixed(std::size_t threads) { return {threads, threads, {}}; }
  // An elastic pool of up to `max_threads` threads.
  static Options elastic(std::size_t max_threads,
                         std::chrono::milliseconds keep_alive = std::chrono::seconds(10)) {
    return {0, max_threads, keep_alive};
  }

  explicit ThreadPool(Options options);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  template <class F>
  auto spawn(F&& f) {
    using R = std::remove_cvref_t<decltype(invoke_body(f, std::stop_token{}))>;
    auto state = std::make_shared<detail::TaskState<R>>(detail::next_task_id());
    submit(Job{state->id, state->stop,
               [state, f = std::forward<F>(f)]() mutable { run_task(*state, f); },
               [state] { state->start(); }});
    return Task<R>(std::move(state));
  }

  // Threads alive now (for tests and diagnostics).
  std::size_t thread_count() const;

 private:
  struct Job {
    TaskId id;
    std::stop_source stop;
    std::move_only_function<void()> run;
    std::move_only_function<void()> cancel;  // ends a job that will never run (the pool is going away)
  };
  struct State;

  template <class F>
  static decltype(auto) invoke_body(F& f, std::stop_token st) {
    if constexpr (std::is_invocable_v<F&, std::stop_token>) {
      return f(std::move(st));
    } else {
      return f();
    }
  }

  template <class R, class F>
  static void run_task(detail::TaskState<R>& state, F& f) {
    if (!state.start()) return;
    try {
      if constexpr (std::is_void_v<R>) {
        invoke_body(f, state.stop.get_token());
        state.finish(std::monostate{}, std::nullopt);
      } else {
        state.finish(invoke_body(f, state.stop.get_token()), std::nullopt);
      }
    } catch (...) {
      // The task's boundary: a panic was reported where it happened, any other exception is
      // reported here, so a failed task always leaves a report.
      state.finish(std::nullopt, JoinError{JoinError::Kind::Panicked, state.id, report_uncaught()});
    }
  }

  void submit(Job job);
  static void worker(std::shared_ptr<State> state, bool permanent);

  std::shared_ptr<State> state_;
};

// The runtime of a program: a worker pool for tasks (one thread per processor) and an elastic
// pool for blocking work.
class Runtime {
 public:
  Runtime();
  explicit Runtime(std::size_t workers, std::size_t max_blocking = 512);

  ThreadPool& tasks() { return tasks_; }
  ThreadPool& blocking() { return blocking_; }

  template <class F>
  auto spawn(F&& f) {
    return tasks_.spawn(std::forward<F>(f));
  }
  template <class F>
  auto spawn_blocking(F&& f) {
    return blocking_.spawn(std::forward<F>(f));
  }

 private:
  // Blocking work is destroyed first: tasks may be waiting for it.
  ThreadPool tasks_;
  ThreadPool blocking_;
};

}  // namespace velloran::base::rt
