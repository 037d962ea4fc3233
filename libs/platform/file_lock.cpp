/*
 * Takes and drops flock locks through a descriptor that the object owns. A new object is unlocked;
 * try_lock or lock sets locked_ once flock succeeds, and release, run by the destructor and by
 * move assignment, unlocks and closes. A moved-from object has fd_ -1, so releasing it does
 * nothing.
 */
#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace velloran::platform {

base::Result<FileLock, std::error_code> FileLock::open(const std::filesystem::path& path) {
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor out of programs started by exec, where an inherited copy
    // could hold the lock after this process ended.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::fail(std::error_code(errno, std::system_category()));
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), locked_(std::exchange(other.locked_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ < 0) return;
  // An explicit unlock ends the lock even while a forked child has a copy of the descriptor; close
  // alone would not.
  if (locked_) (void)::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
  locked_ = false;
}

base::Result<bool, std::error_code> FileLock::try_lock() {
  if (locked_) return true;
  int rc;
  do {
    rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    locked_ = true;
    return true;
  }
  if (errno == EWOULDBLOCK) return false;
  return base::fail(std::error_code(errno, std::system_category()));
}

base::Result<void, std::error_code> FileLock::lock() {
  if (locked_) return {};
  int rc;
  do {
    rc = ::flock(fd_, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return base::fail(std::error_code(errno, std::system_category()));
  locked_ = true;
  return {};
}

}  // namespace velloran::platform
