/*
 * Submitters and workers meet at one queue guarded by mu_: submit() appends, run() takes from the
 * front, and each wakes the other side after giving up the lock.
 */
#include "mcp/task_pool.h"

#include <algorithm>

namespace velloran::mcp {

TaskPool::TaskPool(std::size_t threads, std::size_t max_waiting) : max_waiting_(max_waiting) {
  threads_.reserve(threads);
  // Starts one worker even when asked for none, or queued tasks would never run.
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) threads_.emplace_back([this] { run(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  has_task_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::submit(std::function<void()> task) {
  std::unique_lock lock(mu_);
  has_room_.wait(lock, [&] { return max_waiting_ == 0 || tasks_.size() < max_waiting_; });
  tasks_.push_back(std::move(task));
  lock.unlock();
  has_task_.notify_one();
}

void TaskPool::run() {
  for (;;) {
    std::unique_lock lock(mu_);
    has_task_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping and drained
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    has_room_.notify_one();
    // The lock is released by now, so tasks overlap. A task must not throw: an exception leaving
    // the thread ends the process.
    task();
  }
}

std::size_t TaskPool::default_threads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16);
}

}  // namespace velloran::mcp
