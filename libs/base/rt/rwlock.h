// A writer-preferring reader-writer lock. glibc's std::shared_mutex lets new readers in while a
// writer waits, so a steady stream of readers can starve writers; here a waiting writer blocks
// new readers, and writers take turns in arrival order among themselves.
//
// SharedMutex meets the standard SharedMutex requirements (std::shared_lock, std::unique_lock
// work). RwLock<T> guards a value and hands it out through read and write guards.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace velloran::base::rt {

class SharedMutex {
 public:
  void lock();
  bool try_lock();
  void unlock();

  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

  // Writers waiting for the lock (for tests and diagnostics).
  std::size_t waiting_writers() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable readers_cv_;
  std::condition_variable writers_cv_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  // Writers are served in ticket order.
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

template <class T>
class RwLock {
 public:
  template <class... Args>
  explicit RwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class ReadGuard {
   public:
    explicit ReadGuard(const RwLock& l) : lock_(l.mu_), value_(&l.value_) {}
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    std::shared_lock<SharedMutex> lock_;
    const T* value_;
  };

  class WriteGuard {
   public:
    explicit WriteGuard(RwLock& l) : lock_(l.mu_), value_(&l.value_) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<SharedMutex> lock_;
    T* value_;
  };

  ReadGuard read() const { return ReadGuard(*this); }
  WriteGuard write() { return WriteGuard(*this); }

 private:
  mutable SharedMutex mu_;
  T value_;
};

}  // namespace velloran::base::rt
