/*
 * Reads and writes whole files through POSIX descriptors and turns system failures into errors
 * that carry errno. The read functions all end in the read_file_bytes overload that takes mtime_s:
 * it opens the path, checks type and size on the open descriptor, then reads to the end, and the
 * text variants check the result for UTF-8. The two writers open the path with different flags and
 * hand the descriptor to write_and_close, which closes it on success and on failure.
 */
#include "core/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/unicode.h"

namespace velloran::core {

namespace {

// The reader builds its messages from these two phrases and is_refused_read looks for them, so
// both sides must keep using the same constants.
constexpr std::string_view kNotRegular = "not a regular file";
constexpr std::string_view kTooLarge = "file larger than ";

}  // namespace

bool is_refused_read(const VaultError& error) {
  if (error.kind != VaultError::Kind::Io) return false;
  // The refusals are told apart by their text alone. kNotRegular ends its message, while kTooLarge
  // is followed by the limit, as in "file larger than 1000 bytes", so it is searched for anywhere.
  const std::string text = error.to_string();
  return text.ends_with(kNotRegular) || text.find(kTooLarge) != std::string::npos;
}

base::Result<std::string, VaultError> read_file_bytes(const std::filesystem::path& path, std::uint64_t& mtime_s,
                                                      ReadLimits limits) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return base::fail(VaultError::io_errno(errno));
  // Callers build the error from errno before this runs, so a close that changes errno cannot
  // alter what is reported.
  auto failed = [fd](VaultError e) {
    ::close(fd);
    return base::fail(std::move(e));
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return failed(VaultError::io_errno(errno));
  // A folder keeps the system's own word for it, as reading it would give.
  if (S_ISDIR(st.st_mode)) return failed(VaultError::io_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return failed(VaultError::io(std::string(kNotRegular)));
  const auto too_large = [&] { return VaultError::io(fmt::format("{}{} bytes", kTooLarge, limits.max_bytes)); };
  // A size equal to the limit passes: with a limit of 1000, 1000 bytes are read and 1001 are
  // refused before any text is allocated.
  if (static_cast<std::uint64_t>(st.st_size) > limits.max_bytes) return failed(too_large());
  // Only the open needed O_NONBLOCK, so the reads go back to blocking mode; if the flags cannot be
  // changed, reading goes on regardless.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Taken before the contents, so a write during the read cannot give older text a newer time. An
  // earlier failure leaves the caller's variable untouched.
  mtime_s = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  // Read straight into the text, sized for what the file holds now; a file that grows while it
  // is read goes on in small steps (never past the limit), so the text is not allocated twice.
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t filled = 0;
  for (;;) {
    // The text is full, which is also the starting state for an empty file, and only a read of 0
    // bytes proves the end. A 5-byte file normally takes one read into the text and one probe that
    // finds nothing more.
    if (filled == out.size()) {
      // The previous probe may have carried the text over the limit; it is refused here before
      // more is read.
      if (out.size() > limits.max_bytes) return failed(too_large());
      char probe[16384];
      const ssize_t n = ::read(fd, probe, sizeof probe);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed(VaultError::io_errno(errno));
      if (n == 0) break;
      out.append(probe, static_cast<std::size_t>(n));
      filled = out.size();
      continue;
    }
    const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(VaultError::io_errno(errno));
    if (n == 0) {
      out.resize(filled);  // the file shrank
      break;
    }
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (out.size() > limits.max_bytes) return base::fail(too_large());
  return out;
}

base::Result<std::string, VaultError> read_file_bytes(const std::filesystem::path& path, ReadLimits limits) {
  std::uint64_t mtime_s = 0;
  return read_file_bytes(path, mtime_s, limits);
}

base::Result<std::string, VaultError> read_text_file(const std::filesystem::path& path, std::uint64_t& mtime_s,
                                                     ReadLimits limits) {
  auto out = read_file_bytes(path, mtime_s, limits);
  // This error is not one of the refusals: is_refused_read gives false for it.
  if (out && !base::is_valid_utf8(*out)) return base::fail(VaultError::io("stream did not contain valid UTF-8"));
  return out;
}

base::Result<std::string, VaultError> read_text_file(const std::filesystem::path& path, ReadLimits limits) {
  std::uint64_t mtime_s = 0;
  return read_text_file(path, mtime_s, limits);
}

namespace {

// Writes all bytes to the open file and closes it.
base::Result<void, VaultError> write_and_close(int fd, std::string_view bytes, bool sync) {
  std::size_t done = 0;
  // write may take fewer bytes than it was given, so each round continues at the first unwritten
  // byte.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before the close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return base::fail(VaultError::io_errno(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (sync) (void)::fsync(fd);
  // Some file systems report a delayed write error only at close, so a failed close counts as a
  // failed write.
  if (::close(fd) != 0) return base::fail(VaultError::io_errno(errno));
  return {};
}

}  // namespace

base::Result<void, VaultError> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                                bool sync) {
  // O_TRUNC empties an existing file at once, so its old contents are gone even if the write then
  // fails. The umask narrows 0666.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::fail(VaultError::io_errno(errno));
  return write_and_close(fd, bytes, sync);
}

base::Result<bool, VaultError> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes the check for an existing entry and the creation a single step, so of two
  // processes racing for the path only one creates it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return base::fail(VaultError::io_errno(errno));
  }
  if (auto w = write_and_close(fd, bytes, false); !w) return base::fail(std::move(w.error()));
  return true;
}

}  // namespace velloran::core
