#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/unicode.h"

namespace velloran::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Writes all bytes, resuming after short writes and signals.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result: a delayed write error may surface only here.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

int open_retry(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

base::Result<fs::path, std::error_code> canonical_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return base::fail(last_error());
  return fs::path(resolved.get());
}

std::string path_text(const fs::path& path) { return base::to_valid_utf8(path.native()); }

namespace {

constexpr std::string_view kWriteTempSuffix = ".velloran-tmp";
// Room for ".", the pid, the counter and the suffix within a name of at most 255 bytes.
constexpr std::size_t kTempNameStem = 200;

}  // namespace

bool is_write_temp_name(std::string_view name) {
  return name.size() > kWriteTempSuffix.size() + 1 && name.front() == '.' && name.ends_with(kWriteTempSuffix);
}

base::Result<void, std::error_code> may_replace(const fs::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return base::fail(last_error());
  }
  if (S_ISLNK(st.st_mode)) return base::fail(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  if (S_ISDIR(st.st_mode)) return base::fail(std::make_error_code(std::errc::is_a_directory));
  if ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) {
    return base::fail(std::make_error_code(std::errc::permission_denied));
  }
  return {};
}

base::Result<void, std::error_code> atomic_replace(const fs::path& target, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string name = target.filename().native();
  if (name.size() > kTempNameStem) {
    // Cut on a character boundary, so the temporary name stays text when the target's is.
    std::size_t cut = kTempNameStem;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }

  if (auto ok = may_replace(target); !ok) return ok;
  struct stat old {};
  const bool existed = ::lstat(target.c_str(), &old) == 0;

  // A name no other writer uses: our pid and a per-process counter; O_EXCL guards the rest.
  fs::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = dir / fmt::format(".{}.{}.{}{}", name, ::getpid(), counter.fetch_add(1), kWriteTempSuffix);
    raw = open_retry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return base::fail(last_error());
  }
  if (raw < 0) return base::fail(std::make_error_code(std::errc::file_exists));
  Fd fd(raw);

  auto fail_and_remove = [&](std::error_code ec) {
    ::unlink(temp.c_str());
    return base::fail(ec);
  };
  if (existed && ::fchmod(fd.get(), old.st_mode & 07777) != 0) return fail_and_remove(last_error());
  if (write_all(fd.get(), bytes) != 0) return fail_and_remove(last_error());
  if (::fsync(fd.get()) != 0) return fail_and_remove(last_error());
  if (fd.close() != 0) return fail_and_remove(last_error());
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail_and_remove(last_error());

  // Make the rename itself durable. The new content is already in place, so a failure here
  // is not reported.
  int dir_fd = open_retry(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

base::Result<void, PrivateWriteError> write_private_file(const fs::path& path, std::string_view bytes) {
  using Step = PrivateWriteError::Step;
  int raw = open_retry(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (raw < 0) return base::fail(PrivateWriteError{Step::Create, last_error()});
  Fd fd(raw);
  // The creation mode applies only to a new file: an existing one is narrowed here.
  if (::fchmod(fd.get(), 0600) != 0) return base::fail(PrivateWriteError{Step::Create, last_error()});
  if (write_all(fd.get(), bytes) != 0) return base::fail(PrivateWriteError{Step::Write, last_error()});
  if (fd.close() != 0) return base::fail(PrivateWriteError{Step::Write, last_error()});
  return {};
}

base::Result<void, std::error_code> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return base::fail(last_error());
  }
  return {};
}

base::Result<fs::path, std::error_code> current_exe() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return base::fail(ec);
  return exe;
}

}  // namespace velloran::platform
