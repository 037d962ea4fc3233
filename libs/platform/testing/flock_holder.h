// A lock on a file held by another process for tests: flock(1) from util-linux, in its own
// process group, holding an exclusive lock on the file until it is killed.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/file_lock.h"

extern char** environ;

namespace velloran::platform::testing {

class FlockHolder {
 public:
  explicit FlockHolder(const std::filesystem::path& file) : file_(file) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::string path = file.string();
    char* argv[] = {const_cast<char*>("flock"), const_cast<char*>("--exclusive"), path.data(),
                    const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    spawned_ = posix_spawnp(&pid_, "flock", nullptr, &attr, argv, environ) == 0;
    posix_spawnattr_destroy(&attr);
  }
  ~FlockHolder() { kill(); }
  FlockHolder(const FlockHolder&) = delete;
  FlockHolder& operator=(const FlockHolder&) = delete;

  bool spawned() const { return spawned_; }

  // Waits until the holder has the lock; false when it did not take it within 10 s.
  bool wait_held() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      auto probe = FileLock::open(file_);
      if (probe && probe->try_lock() == false) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Ends the holder and its command without any unlock step.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  std::filesystem::path file_;
  pid_t pid_ = 0;
  bool spawned_ = false;
};

}  // namespace velloran::platform::testing
