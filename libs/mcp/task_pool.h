// A fixed set of worker threads that run submitted tasks, with an optional bound on the tasks
// waiting, so a fast sender is slowed down instead of growing a queue without end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velloran::mcp {

class TaskPool {
 public:
  // `max_waiting` 0: no bound.
  TaskPool(std::size_t threads, std::size_t max_waiting);
  // Runs every task already submitted, then joins the threads.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues a task; blocks while `max_waiting` tasks wait already.
  void submit(std::function<void()> task);

  // A worker count for request handling on this machine.
  static std::size_t default_threads();

 private:
  void run();

  std::mutex mu_;
  std::condition_variable has_task_;
  std::condition_variable has_room_;
  std::deque<std::function<void()>> tasks_;
  std::size_t max_waiting_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velloran::mcp
