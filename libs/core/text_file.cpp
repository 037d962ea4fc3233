#include "core/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/unicode.h"

namespace velloran::core {

base::Result<std::string, VaultError> read_text_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(VaultError::io_errno(errno));
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return base::fail(VaultError::io_errno(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!base::is_valid_utf8(out)) return base::fail(VaultError::io("stream did not contain valid UTF-8"));
  return out;
}

base::Result<void, VaultError> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                                bool sync) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::fail(VaultError::io_errno(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return base::fail(VaultError::io_errno(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (sync) (void)::fsync(fd);
  if (::close(fd) != 0) return base::fail(VaultError::io_errno(errno));
  return {};
}

}  // namespace velloran::core
