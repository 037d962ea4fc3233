#include "platform/folder_watch.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/log.h"
#include "base/result.h"

namespace velloran::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "velloran_platform::folder_watch";

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// How long the reader waits for the second half of a rename that the kernel queued but a read
// split off; the kernel queues both halves within the one rename call.
constexpr int kRenamePairWaitMs = 10;

// `path` is `base` or lies below it, compared by whole components.
bool is_within(const fs::path& path, const fs::path& base) {
  auto [b, p] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  return b == base.end();
}

fs::path rebase(const fs::path& path, const fs::path& from, const fs::path& to) {
  fs::path out = to;
  auto it = path.begin();
  for (auto f = from.begin(); f != from.end(); ++f) ++it;
  for (; it != path.end(); ++it) out /= *it;
  return out;
}

std::string watch_limit_text() {
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  std::string value;
  if (!(in >> value)) value = "unknown";
  return value;
}

FolderEvent event(FolderEvent::Kind kind, FolderEvent::Sub sub, std::vector<fs::path> paths) {
  return FolderEvent{kind, sub, std::move(paths)};
}

}  // namespace

struct FolderWatcher::State {
  int fd = -1;
  int wake = -1;
  FolderHandler handler;

  std::mutex mu;  // guards the members below; the reader thread and watch_recursive share them
  std::unordered_map<int, fs::path> dirs;
  std::optional<fs::path> root;
  bool limit_warned = false;

  // The first half of a rename, waiting for its second half (reader thread only).
  struct MovedFrom {
    std::uint32_t cookie;
    fs::path path;
    bool is_dir;
  };
  std::optional<MovedFrom> moved_from;

  std::thread thread;

  ~State() {
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
  }

  // Watches `top` and every folder below it; with `report`, everything found below `top` is
  // reported as created (it may have been made before its folder's watch existed). Each folder
  // is watched before it is listed, so nothing made in between is missed.
  base::Result<void, int> add_tree(const fs::path& top, bool report, std::vector<FolderReport>& out) {
    std::vector<fs::path> pending{top};
    bool first = true;
    while (!pending.empty()) {
      fs::path dir = std::move(pending.back());
      pending.pop_back();
      const int wd = inotify_add_watch(fd, dir.c_str(), kWatchMask);
      if (wd < 0) {
        const int err = errno;
        if (err == ENOSPC && !limit_warned) {
          limit_warned = true;
          base::log::warn(kLogTarget,
                          fmt::format("folder watch limit reached (fs.inotify.max_user_watches = {}): changes in "
                                      "further folders are seen only by the next scan",
                                      watch_limit_text()),
                          {{"folder", dir.string()}});
        }
        if (first) return base::fail(err);
        continue;
      }
      first = false;
      dirs[wd] = dir;
      std::error_code ec;
      for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
           it.increment(ec)) {
        std::error_code sec;
        const bool is_dir = it->symlink_status(sec).type() == fs::file_type::directory;
        if (report) {
          out.emplace_back(event(FolderEvent::Kind::Create, is_dir ? FolderEvent::Sub::Folder : FolderEvent::Sub::File,
                                 {it->path()}));
        }
        if (is_dir) pending.push_back(it->path());
      }
    }
    return {};
  }

  // Drops the watches of `top` and every folder below it (moved out of the tree).
  void remove_tree(const fs::path& top) {
    for (auto it = dirs.begin(); it != dirs.end();) {
      if (is_within(it->second, top)) {
        inotify_rm_watch(fd, it->first);
        it = dirs.erase(it);
      } else {
        ++it;
      }
    }
  }

  // A folder renamed inside the tree: its watches moved with it; their paths follow, and every
  // file below it is reported under both names.
  void rename_tree(const fs::path& from, const fs::path& to, std::vector<FolderReport>& out) {
    for (auto& [wd, path] : dirs) {
      if (is_within(path, from)) path = rebase(path, from, to);
    }
    std::error_code ec;
    for (fs::recursive_directory_iterator it(to, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      if (it->symlink_status(sec).type() == fs::file_type::directory) continue;
      out.emplace_back(event(FolderEvent::Kind::Modify, FolderEvent::Sub::Name,
                             {rebase(it->path(), to, from), it->path()}));
    }
  }

  // The first half of a rename whose second half never came: moved out of the tree.
  void finish_moved_out(std::vector<FolderReport>& out) {
    if (!moved_from) return;
    out.emplace_back(event(FolderEvent::Kind::Modify, FolderEvent::Sub::Name, {moved_from->path}));
    if (moved_from->is_dir) remove_tree(moved_from->path);
    moved_from.reset();
  }

  void handle(const inotify_event& ev, std::vector<FolderReport>& out) {
    using Kind = FolderEvent::Kind;
    using Sub = FolderEvent::Sub;
    if (ev.mask & IN_Q_OVERFLOW) {
      finish_moved_out(out);
      out.emplace_back(FolderWatchError{"inotify event queue overflowed: changes were lost"});
      return;
    }
    if (moved_from && !((ev.mask & IN_MOVED_TO) && ev.cookie == moved_from->cookie)) finish_moved_out(out);
    const auto found = dirs.find(ev.wd);
    if (found == dirs.end()) return;
    if (ev.mask & IN_IGNORED) {
      dirs.erase(found);
      return;
    }
    const fs::path dir = found->second;
    const fs::path path = ev.len > 0 && ev.name[0] != '\0' ? dir / ev.name : dir;
    const bool is_dir = (ev.mask & IN_ISDIR) != 0;

    if (ev.mask & IN_CREATE) {
      out.emplace_back(event(Kind::Create, is_dir ? Sub::Folder : Sub::File, {path}));
      if (is_dir) (void)add_tree(path, true, out);
    } else if (ev.mask & IN_MODIFY) {
      out.emplace_back(event(Kind::Modify, Sub::Data, {path}));
    } else if (ev.mask & IN_ATTRIB) {
      out.emplace_back(event(Kind::Modify, Sub::Metadata, {path}));
    } else if (ev.mask & IN_DELETE) {
      out.emplace_back(event(Kind::Remove, is_dir ? Sub::Folder : Sub::File, {path}));
    } else if (ev.mask & IN_MOVED_FROM) {
      moved_from = MovedFrom{ev.cookie, path, is_dir};
    } else if (ev.mask & IN_MOVED_TO) {
      if (moved_from) {
        // Both ends in one event, so that they always land in the same batch.
        const fs::path from = moved_from->path;
        moved_from.reset();
        out.emplace_back(event(Kind::Modify, Sub::Name, {from, path}));
        if (is_dir) rename_tree(from, path, out);
      } else {
        out.emplace_back(event(Kind::Modify, Sub::Name, {path}));
        if (is_dir) (void)add_tree(path, true, out);
      }
    } else if (ev.mask & IN_DELETE_SELF) {
      if (root && dir == *root) out.emplace_back(event(Kind::Remove, Sub::Folder, {dir}));
    }
  }

  void deliver(std::vector<FolderReport>& out) {
    for (auto& report : out) handler(std::move(report));
    out.clear();
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    std::vector<FolderReport> out;
    for (;;) {
      int timeout = -1;
      {
        std::lock_guard lock(mu);
        if (moved_from) timeout = kRenamePairWaitMs;
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      {
        std::lock_guard lock(mu);
        if (ready == 0) {
          finish_moved_out(out);
        } else {
          for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t pos = 0; pos < n;) {
              const auto* ev = reinterpret_cast<const inotify_event*>(buffer + pos);
              handle(*ev, out);
              pos += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
          }
        }
      }
      deliver(out);
    }
  }
};

FolderWatcher::FolderWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}

base::Result<std::unique_ptr<FolderWatcher>, std::string> FolderWatcher::create(FolderHandler handler) {
  auto state = std::make_shared<State>();
  state->handler = std::move(handler);
  state->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->fd < 0) return base::fail(base::os_error_text(errno));
  state->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->wake < 0) return base::fail(base::os_error_text(errno));
  try {
    state->thread = std::thread([s = state.get()] { s->run(); });
  } catch (const std::system_error& e) {
    return base::fail(std::string(e.what()));
  }
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(state)));
}

base::Result<void, std::string> FolderWatcher::watch_recursive(const fs::path& root) {
  std::vector<FolderReport> unused;
  std::lock_guard lock(state_->mu);
  if (auto added = state_->add_tree(root, false, unused); !added) {
    return base::fail(base::os_error_text(added.error()));
  }
  state_->root = root;
  return {};
}

std::size_t FolderWatcher::watch_count() const {
  std::lock_guard lock(state_->mu);
  return state_->dirs.size();
}

FolderWatcher::~FolderWatcher() {
  const std::uint64_t one = 1;
  (void)!::write(state_->wake, &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace velloran::platform
