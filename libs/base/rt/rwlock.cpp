/*
 * Orders writers by ticket: next_ticket_ is the next one to hand out and serving_ the one whose
 * turn it is. When they are equal no writer holds the lock or waits, which is what readers need to
 * enter.
 */
#include "base/rt/rwlock.h"

namespace velloran::base::rt {

void SharedMutex::lock() {
  std::unique_lock lock(mu_);
  const std::uint64_t ticket = next_ticket_++;
  writers_cv_.wait(lock, [&] { return serving_ == ticket && !writer_ && readers_ == 0; });
  writer_ = true;
}

bool SharedMutex::try_lock() {
  std::lock_guard lock(mu_);
  if (writer_ || readers_ > 0 || serving_ != next_ticket_) return false;
  // Takes a ticket as lock() does, because unlock() always advances serving_.
  ++next_ticket_;
  writer_ = true;
  return true;
}

void SharedMutex::unlock() {
  std::lock_guard lock(mu_);
  writer_ = false;
  ++serving_;
  // The next writer in line goes first; readers only when no writer waits.
  if (serving_ != next_ticket_) {
    // All writers share this variable and only one ticket matches, so waking a single thread could
    // pick the wrong one.
    writers_cv_.notify_all();
  } else {
    readers_cv_.notify_all();
  }
}

void SharedMutex::lock_shared() {
  std::unique_lock lock(mu_);
  readers_cv_.wait(lock, [&] { return !writer_ && serving_ == next_ticket_; });
  ++readers_;
}

bool SharedMutex::try_lock_shared() {
  std::lock_guard lock(mu_);
  if (writer_ || serving_ != next_ticket_) return false;
  ++readers_;
  return true;
}

void SharedMutex::unlock_shared() {
  std::lock_guard lock(mu_);
  if (--readers_ == 0 && serving_ != next_ticket_) writers_cv_.notify_all();
}

std::size_t SharedMutex::waiting_writers() const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(next_ticket_ - serving_) - (writer_ ? 1 : 0);
}

}  // namespace velloran::base::rt
