/*
 * Runs queued jobs on detached threads that share one State under a single mutex. submit() queues
 * a job and may start a thread; worker() takes jobs in order and runs them unlocked, so a task may
 * itself spawn on the pool. The destructor closes the pool, cancels what is queued, asks running
 * jobs to stop and waits for the thread count to reach zero.
 */
#include "base/rt/pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace velloran::base::rt {

std::string JoinError::to_string() const {
  if (kind == Kind::Cancelled) return fmt::format("task {} was cancelled", id);
  if (message) return fmt::format("task {} panicked with message {:?}", id, *message);
  return fmt::format("task {} panicked", id);
}

TaskId detail::next_task_id() {
  static std::atomic<TaskId> next{1};
  // Relaxed order is enough: ids only have to be unique.
  return next.fetch_add(1, std::memory_order_relaxed);
}

struct ThreadPool::State {
  Options options;
  std::mutex mu;
  std::condition_variable work_cv;   // a job was queued, or the pool is closing
  std::condition_variable exit_cv;   // a thread ended
  std::deque<Job> queue;
  std::unordered_map<TaskId, std::stop_source> running;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool closing = false;
};

ThreadPool::ThreadPool(Options options) : state_(std::make_shared<State>()) {
  // With a limit of 0, submit() would never start a thread and jobs would stay queued.
  if (options.max_threads == 0) options.max_threads = 1;
  if (options.min_threads > options.max_threads) options.min_threads = options.max_threads;
  state_->options = options;
  std::lock_guard lock(state_->mu);
  for (std::size_t i = 0; i < options.min_threads; ++i) {
    ++state_->threads;
    // The thread holds its own reference to the state, because it still uses the mutex after the
    // destructor may have seen the count reach zero.
    std::thread(worker, state_, true).detach();
  }
}

ThreadPool::~ThreadPool() {
  std::deque<Job> dropped;
  {
    std::unique_lock lock(state_->mu);
    state_->closing = true;
    dropped.swap(state_->queue);
    for (auto& [id, stop] : state_->running) stop.request_stop();
    state_->work_cv.notify_all();
  }
  for (auto& job : dropped) {
    // The stop must come first: cancel() calls the task's start(), which ends the task only when a
    // stop is requested. Otherwise it would count as started and join() would never return.
    job.stop.request_stop();
    job.cancel();
  }
  std::unique_lock lock(state_->mu);
  state_->exit_cv.wait(lock, [&] { return state_->threads == 0; });
}

void ThreadPool::submit(Job job) {
  std::unique_lock lock(state_->mu);
  if (state_->closing) {
    lock.unlock();
    job.stop.request_stop();
    job.cancel();
    return;
  }
  state_->queue.push_back(std::move(job));
  // A notified thread that has not yet taken its job counts as idle while that job is still
  // queued, so the two sides match. With 1 idle and 2 queued, another thread starts.
  if (state_->idle < state_->queue.size() && state_->threads < state_->options.max_threads) {
    ++state_->threads;
    std::thread(worker, state_, false).detach();
  }
  state_->work_cv.notify_one();
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

void ThreadPool::worker(std::shared_ptr<State> state, bool permanent) {
  std::unique_lock lock(state->mu);
  for (;;) {
    ++state->idle;
    const auto has_work = [&] { return state->closing || !state->queue.empty(); };
    bool woke = true;
    if (permanent) {
      state->work_cv.wait(lock, has_work);
    } else {
      woke = state->work_cv.wait_for(lock, state->options.keep_alive, has_work);
    }
    --state->idle;
    if (!woke || state->closing) break;

    Job job = std::move(state->queue.front());
    state->queue.pop_front();
    const TaskId id = job.id;
    // Registered under the same lock as the pop, so the destructor finds the job either queued or
    // running.
    state->running.emplace(id, job.stop);
    lock.unlock();
    job.run();
    job = Job{};  // release the task's captures before taking the lock again
    lock.lock();
    state->running.erase(id);
  }
  --state->threads;
  state->exit_cv.notify_all();
}

// hardware_concurrency() may return 0 when the number is unknown.
Runtime::Runtime() : Runtime(std::max<std::size_t>(2, std::thread::hardware_concurrency())) {}

Runtime::Runtime(std::size_t workers, std::size_t max_blocking)
    : tasks_(ThreadPool::fixed(workers)), blocking_(ThreadPool::elastic(max_blocking)) {}

}  // namespace velloran::base::rt
