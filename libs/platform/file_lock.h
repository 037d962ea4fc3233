// Exclusive advisory file locks with flock(2). Each FileLock opens its own descriptor, so a
// lock excludes other holders in this process as well as in other processes (POSIX fcntl
// locks would not: they belong to the process). The system drops the lock when the process
// ends.
#pragma once

#include <filesystem>
#include <system_error>

#include "base/result.h"

namespace velloran::platform {

class FileLock {
 public:
  // Opens `path` for writing on a fresh descriptor, creating it when missing and truncating
  // it. Creates no folders.
  static base::Result<FileLock, std::error_code> open(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Unlocks (errors ignored) and closes.
  ~FileLock();

  // Tries to take the exclusive lock without waiting: true when held, false when another
  // descriptor holds it.
  base::Result<bool, std::error_code> try_lock();
  // Takes the exclusive lock, waiting for as long as another descriptor holds it.
  base::Result<void, std::error_code> lock();
  bool locked() const { return locked_; }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  void release();

  int fd_ = -1;
  bool locked_ = false;
};

}  // namespace velloran::platform
