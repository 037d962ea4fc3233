#include "platform/single_instance.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "base/log.h"
#include "base/panic.h"
#include "platform/dirs.h"
#include "platform/file_lock.h"

namespace velloran::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "velloran_platform::single_instance";
// A notice: the magic, the payload's length (4 bytes, little-endian), then the working folder
// and every argument, each ended by a NUL. The running instance answers one byte once it has
// taken the notice.
constexpr std::string_view kMagic = "VSI1";
constexpr std::uint32_t kMaxPayload = 1u << 20;
constexpr char kAck = 0x06;
// How long either side waits for the other in the middle of a notice.
constexpr int kPeerTimeoutMs = 10000;

std::string errno_text(int e) { return std::error_code(e, std::system_category()).message(); }

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The socket's address through the folder's descriptor: "/proc/self/fd/N/<file>" stays short
// whatever the folder's path, where sun_path holds only 107 bytes.
sockaddr_un socket_address(int dir_fd, const std::string& file) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = fmt::format("/proc/self/fd/{}/{}", dir_fd, file);
  std::memcpy(addr.sun_path, path.c_str(), std::min(path.size(), sizeof addr.sun_path - 1));
  return addr;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool read_exact(int fd, char* out, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    if (!wait_fd(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!wait_fd(fd, POLLOUT, deadline)) return false;
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string encode(const InstanceNotice& notice) {
  std::string payload;
  const auto add = [&](const std::string& s) {
    // A NUL cannot be part of a path or an argument; cut there rather than shift the fields.
    payload.append(s.c_str());
    payload.push_back('\0');
  };
  add(notice.cwd);
  for (const auto& a : notice.args) add(a);
  std::string frame(kMagic);
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return frame + payload;
}

std::optional<InstanceNotice> decode(std::string_view payload) {
  if (payload.empty() || payload.back() != '\0') return std::nullopt;
  InstanceNotice notice;
  bool first = true;
  while (!payload.empty()) {
    const auto end = payload.find('\0');
    std::string field(payload.substr(0, end));
    payload.remove_prefix(end + 1);
    if (first) {
      notice.cwd = std::move(field);
      first = false;
    } else {
      notice.args.push_back(std::move(field));
    }
  }
  return notice;
}

// Reads one notice from a connected later start; nullopt for anything else.
std::optional<InstanceNotice> read_notice(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
  char head[8];
  if (!read_exact(fd, head, sizeof head, deadline)) return std::nullopt;
  if (std::string_view(head, 4) != kMagic) return std::nullopt;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(head[4 + i])) << (8 * i);
  if (n > kMaxPayload) return std::nullopt;
  std::string payload(n, '\0');
  if (!read_exact(fd, payload.data(), n, deadline)) return std::nullopt;
  return decode(payload);
}

// Whether the peer of a connection runs as the same user: nobody else may wake our window.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

}  // namespace

std::optional<fs::path> user_runtime_dir() {
  for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] == '/') return fs::path(v);
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".cache";
  return std::nullopt;
}

struct SingleInstance::Impl {
  fs::path socket_path;
  std::string socket_file;
  std::optional<FileLock> lock;
  Fd dir;
  Fd listener;
  Fd stop;  // an eventfd that ends the listening thread
  OnNotice on_notice;
  std::thread thread;

  void serve() {
    for (;;) {
      pollfd p[2] = {{listener.fd, POLLIN, 0}, {stop.fd, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        base::log::error(kLogTarget, "waiting for later starts failed", {{"error", errno_text(errno)}});
        return;
      }
      if (p[1].revents != 0) return;
      if (p[0].revents == 0) continue;
      Fd conn(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.fd < 0) continue;
      if (!same_user(conn.fd)) {
        base::log::warn(kLogTarget, "refused a connection from another user");
        continue;
      }
      auto notice = read_notice(conn.fd);
      if (!notice) {
        base::log::warn(kLogTarget, "ignored a connection that sent no valid notice");
        continue;
      }
      base::run_reporting_panics([&] { on_notice(std::move(*notice)); });
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
      (void)write_all(conn.fd, std::string_view(&kAck, 1), deadline);
    }
  }

  ~Impl() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(stop.fd, &one, sizeof one);
      thread.join();
    }
    // Remove the socket while the lock is still held: no later start can have bound it anew.
    if (listener.fd >= 0 && dir.fd >= 0) (void)::unlinkat(dir.fd, socket_file.c_str(), 0);
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

const fs::path& SingleInstance::socket_path() const { return impl_->socket_path; }

namespace {

// Connects to the running instance and hands the notice over. nullopt when nobody listens (yet).
std::optional<base::Result<void, std::string>> hand_over(int dir_fd, const std::string& file,
                                                         const InstanceNotice& notice) {
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) return base::fail(fmt::format("cannot create a socket: {}", errno_text(errno)));
  const sockaddr_un addr = socket_address(dir_fd, file);
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return std::nullopt;
    return base::fail(fmt::format("cannot reach the running instance: {}", errno_text(errno)));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
  char ack = 0;
  if (!write_all(s.fd, encode(notice), deadline) || !read_exact(s.fd, &ack, 1, deadline) || ack != kAck) {
    return base::fail(std::string("the running instance did not take the notice"));
  }
  return base::Result<void, std::string>{};
}

}  // namespace

base::Result<std::variant<std::unique_ptr<SingleInstance>, HandedOver>, std::string> SingleInstance::claim(
    const fs::path& folder, std::string_view name, const InstanceNotice& notice, OnNotice on_notice, int wait_ms) {
  if (auto made = create_private_dirs(folder); !made) {
    return base::fail(fmt::format("cannot create the folder {}: {}", folder.string(), made.error().message()));
  }
  auto impl = std::make_unique<Impl>();
  impl->socket_file = std::string(name) + ".sock";
  impl->socket_path = folder / impl->socket_file;
  impl->on_notice = std::move(on_notice);
  impl->dir = Fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (impl->dir.fd < 0) return base::fail(fmt::format("cannot open {}: {}", folder.string(), errno_text(errno)));
  auto lock = FileLock::open(folder / (std::string(name) + ".lock"));
  if (!lock) return base::fail(fmt::format("cannot open the instance lock: {}", lock.error().message()));
  impl->lock.emplace(std::move(*lock));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    auto held = impl->lock->try_lock();
    if (!held) return base::fail(fmt::format("cannot take the instance lock: {}", held.error().message()));
    if (*held) break;
    // Another instance holds the lock: it runs, or is about to listen.
    if (auto handed = hand_over(impl->dir.fd, impl->socket_file, notice)) {
      if (!*handed) return base::fail(handed->error());
      return HandedOver{};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return base::fail(std::string("another instance is running but does not answer"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // The first instance. A socket file still there was left by a run that ended without removing
  // it (it crashed, or was killed): nobody holds the lock, so nobody listens on it.
  if (::unlinkat(impl->dir.fd, impl->socket_file.c_str(), 0) == 0) {
    base::log::info(kLogTarget, "replaced the socket of an instance that is gone",
                    {{"path", impl->socket_path.string()}});
  }
  impl->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (impl->listener.fd < 0) return base::fail(fmt::format("cannot create a socket: {}", errno_text(errno)));
  const sockaddr_un addr = socket_address(impl->dir.fd, impl->socket_file);
  if (::bind(impl->listener.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    impl->listener.reset();
    return base::fail(fmt::format("cannot bind {}: {}", impl->socket_path.string(), errno_text(e)));
  }
  (void)::fchmodat(impl->dir.fd, impl->socket_file.c_str(), 0600, 0);
  if (::listen(impl->listener.fd, 16) != 0) {
    return base::fail(fmt::format("cannot listen on {}: {}", impl->socket_path.string(), errno_text(errno)));
  }
  impl->stop = Fd(::eventfd(0, EFD_CLOEXEC));
  if (impl->stop.fd < 0) return base::fail(fmt::format("cannot create an event: {}", errno_text(errno)));
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->serve(); });
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
}

}  // namespace velloran::platform
