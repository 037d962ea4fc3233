// Multi-producer, single-consumer channels between threads.
//
// channel<T>(n) is bounded: send() blocks while n (at least 1) messages wait. unbounded_channel<T>() never
// blocks a sender. Senders are copyable; the channel closes for the receiver when the last
// sender is dropped (recv() then drains what is queued and reports the end), and for senders
// when the receiver is dropped (send() hands the message back; queued messages are dropped).
// Blocking calls take an optional stop token so that an aborted task stops waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/result.h"

namespace velloran::base::rt {

// The receiver is gone (or the stop token fired while a bounded send waited); the message comes
// back.
template <class T>
struct SendError {
  T value;
  bool stopped = false;  // the stop token ended the wait; the receiver may still be there
};

enum class RecvError {
  Empty,         // nothing waiting (try_recv) or nothing arrived in time (recv_timeout)
  Disconnected,  // every sender is gone and nothing is queued
  Stopped,       // the stop token was requested
};

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}

  const std::size_t capacity;  // 0 = unbounded
  std::mutex mu;
  std::condition_variable_any not_empty;
  std::condition_variable_any not_full;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mu);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Drops this sender now.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      if (--state_->senders == 0) state_->not_empty.notify_all();
    }
    state_.reset();
  }

  // Queues the message, waiting for room in a bounded channel.
  Result<void, SendError<T>> send(T value, std::stop_token stop = {}) {
    std::unique_lock lock(state_->mu);
    if (state_->capacity > 0) {
      const bool room = state_->not_full.wait(lock, stop, [&] {
        return !state_->receiver_alive || state_->queue.size() < state_->capacity;
      });
      if (!room) return fail(SendError<T>{std::move(value), true});
    }
    if (!state_->receiver_alive) return fail(SendError<T>{std::move(value), false});
    state_->queue.push_back(std::move(value));
    state_->not_empty.notify_one();
    return {};
  }

  // Queues the message only when there is room now.
  Result<void, SendError<T>> try_send(T value) {
    std::lock_guard lock(state_->mu);
    if (!state_->receiver_alive ||
        (state_->capacity > 0 && state_->queue.size() >= state_->capacity)) {
      return fail(SendError<T>{std::move(value), false});
    }
    state_->queue.push_back(std::move(value));
    state_->not_empty.notify_one();
    return {};
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mu);
    return !state_->receiver_alive;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // Drops the receiver now: senders see a closed channel, queued messages are destroyed.
  void reset() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mu);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
      state_->not_full.notify_all();
    }
    state_.reset();
  }

  // The next message, waiting as long as needed; Disconnected once every sender is gone and the
  // queue is drained, Stopped when the token fires first.
  Result<T, RecvError> recv(std::stop_token stop = {}) {
    std::unique_lock lock(state_->mu);
    if (!state_->not_empty.wait(lock, stop, [&] { return ready(); })) return fail(RecvError::Stopped);
    return take();
  }

  // Like recv(), giving up with Empty after `timeout`.
  template <class Rep, class Period>
  Result<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout,
                                    std::stop_token stop = {}) {
    std::unique_lock lock(state_->mu);
    if (!state_->not_empty.wait_for(lock, stop, timeout, [&] { return ready(); })) {
      return fail(stop.stop_requested() ? RecvError::Stopped : RecvError::Empty);
    }
    return take();
  }

  Result<T, RecvError> try_recv() {
    std::lock_guard lock(state_->mu);
    if (!ready()) return fail(RecvError::Empty);
    return take();
  }

 private:
  bool ready() const { return !state_->queue.empty() || state_->senders == 0; }

  Result<T, RecvError> take() {
    if (state_->queue.empty()) return fail(RecvError::Disconnected);
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    state_->not_full.notify_one();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>(0);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace velloran::base::rt
