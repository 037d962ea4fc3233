// Task handles: the result of a job run on a pool (see pool.h), with abort and join.
//
// A task body may take a std::stop_token; abort() requests a stop, which the body observes at
// its waits (rt::Clock::sleep_until, Interval::tick, channel operations and lock waits that take
// the token) and then returns early. A task whose stop was requested before it finished counts
// as cancelled whatever it returned; an abort of a finished task does nothing, and a task
// aborted before it started never runs. An exception escaping the body makes the task
// "panicked". join() reports both as a JoinError whose text is the runtime's description, e.g.
// "task 7 was cancelled" or "task 7 panicked with message \"boom\""; callers put it in their
// own messages ("join: {}").
//
// Dropping a handle does not stop the task (use AbortOnDrop for that). Never join a task from
// a thread of the pool that runs it: the pool may have no other thread left to run it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/result.h"

namespace velloran::base::rt {

using TaskId = std::uint64_t;

struct JoinError {
  enum class Kind { Cancelled, Panicked };
  Kind kind;
  TaskId id;
  std::optional<std::string> message;  // the panic's message, when one was given

  bool is_cancelled() const { return kind == Kind::Cancelled; }
  std::string to_string() const;
};

namespace detail {

TaskId next_task_id();

// What a task and its handle share.
template <class T>
struct TaskState {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  explicit TaskState(TaskId task_id) : id(task_id) {}

  const TaskId id;
  std::stop_source stop;
  std::mutex mu;
  std::condition_variable done_cv;
  bool started = false;
  bool finished = false;
  std::optional<Value> value;
  std::optional<JoinError> error;

  // Claims the task for running; false when it was aborted before it started.
  bool start() {
    std::lock_guard lock(mu);
    if (stop.stop_requested()) {
      finish_locked(std::nullopt, JoinError{JoinError::Kind::Cancelled, id, std::nullopt});
      return false;
    }
    started = true;
    return true;
  }

  void finish(std::optional<Value> v, std::optional<JoinError> e) {
    std::lock_guard lock(mu);
    if (!e && stop.stop_requested()) e = JoinError{JoinError::Kind::Cancelled, id, std::nullopt};
    finish_locked(e ? std::nullopt : std::move(v), std::move(e));
  }

  void finish_locked(std::optional<Value> v, std::optional<JoinError> e) {
    if (finished) return;
    finished = true;
    value = std::move(v);
    error = std::move(e);
    done_cv.notify_all();
  }

  void abort() {
    std::lock_guard lock(mu);
    if (!finished) stop.request_stop();
  }
};

}  // namespace detail

template <class T>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }
  TaskId id() const { return state_->id; }

  // Requests the task to stop at its next wait. Does nothing once it has finished.
  void abort() const {
    if (state_) state_->abort();
  }

  bool is_finished() const {
    std::lock_guard lock(state_->mu);
    return state_->finished;
  }

  // Waits for the task to end and takes its result. Call at most once.
  Result<T, JoinError> join() {
    std::unique_lock lock(state_->mu);
    state_->done_cv.wait(lock, [&] { return state_->finished; });
    if (state_->error) return fail(*state_->error);
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*state_->value);
    }
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Owns a task handle and aborts the task when dropped (a task that lives as long as its owner).
template <class T>
class AbortOnDrop {
 public:
  AbortOnDrop() = default;
  explicit AbortOnDrop(Task<T> task) : task_(std::move(task)) {}
  AbortOnDrop(AbortOnDrop&&) noexcept = default;
  AbortOnDrop& operator=(AbortOnDrop&& other) noexcept {
    if (this != &other) {
      task_.abort();
      task_ = std::move(other.task_);
    }
    return *this;
  }
  ~AbortOnDrop() { task_.abort(); }

  Task<T>& task() { return task_; }

 private:
  Task<T> task_;
};

}  // namespace velloran::base::rt
