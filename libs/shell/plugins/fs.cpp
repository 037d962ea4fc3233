/*
 * Carries out file commands that arrive by name and answers them through the call object. A
 * command that names a path first has it checked against the call's scopes, and the disk work then
 * uses the checked path. "open" and "read_text_file_lines" put what they open into a table under a
 * numeric id, and later calls use that id instead of a path. One mutex guards the table and the id
 * counter. The app handle must be set by initialize before a path can be checked.
 */
#include "shell/plugins/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.h"
#include "shell/plugins/path_scope.h"

namespace velloran::shell {
namespace {

namespace fs = std::filesystem;

// Open files and line readers stay until the program ends (or a reader reaches its end); a
// page cannot hold more than this many at once.
constexpr std::size_t kMaxResources = 64;

// Holds one table entry, with either fd or in set. The map takes entries by move, and the move
// leaves -1 behind so that the emptied source does not close a descriptor the new owner still
// uses.
struct Resource {
  int fd = -1;                        // an open file
  std::unique_ptr<std::ifstream> in;  // a line reader
  Resource() = default;
  Resource(Resource&& o) noexcept : fd(std::exchange(o.fd, -1)), in(std::move(o.in)) {}
  Resource& operator=(Resource&&) = delete;
  ~Resource() {
    if (fd >= 0) ::close(fd);
  }
};

std::string errno_text(int e) { return std::strerror(e); }

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  base::Result<void, std::string> initialize(AppHandle app, const base::Json&) override {
    app_ = std::move(app);
    return {};
  }

  // True means the command belongs to this plugin, even when the call was rejected. False leaves
  // the call unanswered for a name the plugin does not know.
  bool handle(std::string_view command, Invoke call) override {
    // These two commands carry a rid, not a path. The scope was already applied when the resource
    // was opened, so they skip the path check.
    if (command == "read_text_file_lines_next") return next_line(call), true;
    if (command == "write") return write_open(call), true;
    static const std::vector<std::string_view> path_commands = {
        "exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "remove", "write_file", "open"};
    if (std::find(path_commands.begin(), path_commands.end(), command) == path_commands.end()) return false;
    const auto path = checked_path(call);
    if (!path) return true;
    if (command == "exists") {
      std::error_code ec;
      // symlink_status does not follow a final link, so a link whose target is gone still exists
      // here. Passing ec selects the overload that does not throw.
      call.resolve(fs::symlink_status(*path, ec).type() != fs::file_type::not_found);
    } else if (command == "mkdir") {
      std::error_code ec;
      if (option(call, "recursive")) {
        fs::create_directories(*path, ec);
      } else if (!fs::create_directory(*path, ec) && !ec) {
        ec = std::make_error_code(std::errc::file_exists);
      }
      finish(call, ec, *path);
    } else if (command == "read_dir") {
      read_dir(call, *path);
    } else if (command == "read_file" || command == "read_text_file") {
      read_file(call, *path, command == "read_text_file");
    } else if (command == "read_text_file_lines") {
      auto in = std::make_unique<std::ifstream>(*path, std::ios::binary);
      if (!*in) return call.reject(fmt::format("failed to open file at path: {} with error: {}", path->string(), errno_text(errno))), true;
      Resource r;
      r.in = std::move(in);
      add_resource(call, std::move(r));
    } else if (command == "remove") {
      std::error_code ec;
      if (option(call, "recursive")) {
        // remove_all reports a missing path as zero removed entries and no error. Both branches
        // turn "nothing was there" into an error, so null means that something was removed.
        if (fs::remove_all(*path, ec) == 0 && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      } else if (!fs::remove(*path, ec) && !ec) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
      }
      finish(call, ec, *path);
    } else if (command == "write_file") {
      write_file(call, *path);
    } else {
      // Only "open" gets this far, because path_commands lets no other name through. A name added
      // to that list without its own branch would be handled as "open".
      open_file(call, *path);
    }
    return true;
  }

 private:
  // The call's "path", admitted by the scope, or nullopt after refusing the call.
  std::optional<fs::path> checked_path(const Invoke& call) const {
    auto arg = call.required_arg("path");
    if (!arg) return call.reject(arg.error()), std::nullopt;
    if (!(*arg)->is_string()) {
      call.reject(invalid_args_text("path", call.command(), "invalid type: expected a string"));
      return std::nullopt;
    }
    const std::string text = (*arg)->get<std::string>();
    const auto path = scope_path(text);
    // A path that scope_path cannot accept and a path outside the scope get the same refusal,
    // which quotes the caller's own spelling.
    if (!path || !scopes_allow_path(call_scopes(app_->authority(), "fs", call.grants()), *path,
                                    app_->context().config.identifier)) {
      call.reject(forbidden_path_text(text));
      return std::nullopt;
    }
    return path;
  }

  // An option counts as set only when it is the boolean true. Missing options, null, a non-object
  // or a value such as "yes" all read as false without rejecting the call.
  static bool option(const Invoke& call, const char* key) {
    auto options = call.optional_arg("options");
    if (!options || *options == nullptr || !(*options)->is_object()) return false;
    const auto it = (*options)->find(key);
    return it != (*options)->end() && it->is_boolean() && it->get<bool>();
  }

  static void finish(const Invoke& call, const std::error_code& ec, const fs::path& path) {
    if (ec) {
      call.reject(fmt::format("{}: {}", path.string(), ec.message()));
    } else {
      call.resolve(nullptr);
    }
  }

  // The bytes of "data": a text, or a list of byte values.
  static std::optional<std::string> data_arg(const Invoke& call) {
    auto data = call.required_arg("data");
    if (!data) return call.reject(data.error()), std::nullopt;
    if ((*data)->is_string()) return (*data)->get<std::string>();
    std::string bytes;
    if ((*data)->is_array()) {
      for (const auto& b : **data) {
        // The integer test comes first so that the numeric reads apply only to integers. 0 and 255
        // pass; -1, 256 and 1.0 are refused, and one bad element rejects the whole list.
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
          call.reject(invalid_args_text("data", call.command(), "invalid value: expected a byte"));
          return std::nullopt;
        }
        bytes.push_back(static_cast<char>(b.get<std::int64_t>()));
      }
      return bytes;
    }
    call.reject(invalid_args_text("data", call.command(), "invalid type: expected a text or a list of bytes"));
    return std::nullopt;
  }

  static void read_dir(const Invoke& call, const fs::path& path) {
    std::error_code ec;
    base::Json entries = base::Json::array();
    // ec is tested before the iterator is used, and increment(ec) replaces ++ because ++ would
    // throw on a read error.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      // The entry's own type is taken, so a link to a folder is listed with isSymlink true and
      // isDirectory false.
      const auto s = it->symlink_status(ec);
      if (ec) break;
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", fs::is_directory(s)},
                         {"isFile", fs::is_regular_file(s)},
                         {"isSymlink", fs::is_symlink(s)}});
    }
    // An error halfway discards the entries gathered so far; a partial list is not returned.
    if (ec) return finish(call, ec, path);
    call.resolve(std::move(entries));
  }

  static void read_file(const Invoke& call, const fs::path& path, bool text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return call.reject(fmt::format("failed to open file at path: {} with error: {}", path.string(), errno_text(errno))), void();
    std::stringstream s;
    s << in.rdbuf();
    std::string bytes = s.str();
    if (text) {
      // A text answer travels as a JSON string and must be valid UTF-8. The bytes answer below has
      // no such limit.
      if (!base::is_valid_utf8(bytes)) return call.reject(fmt::format("{}: stream did not contain valid UTF-8", path.string())), void();
      call.resolve(std::move(bytes));
    } else {
      call.responder().resolve_bytes(Bytes(bytes.begin(), bytes.end()));
    }
  }

  static void write_file(const Invoke& call, const fs::path& path) {
    // The data is checked before the file is opened, since opening with O_TRUNC would already have
    // emptied an existing file when bad data was found.
    const auto data = data_arg(call);
    if (!data) return;
    const bool append = option(call, "append");
    auto options = call.optional_arg("options");
    // Unlike the flags read through option(), "create" defaults to true, so it is looked up by
    // hand. With an explicit false, a missing file is an error.
    bool create = true;
    if (options && *options != nullptr && (*options)->is_object()) {
      const auto it = (*options)->find("create");
      if (it != (*options)->end() && it->is_boolean()) create = it->get<bool>();
    }
    const int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC) | (create ? O_CREAT : 0);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return finish(call, std::error_code(errno, std::generic_category()), path);
    const bool ok = write_all(fd, *data);
    // close may overwrite errno, so the write's error is saved first.
    const int e = errno;
    ::close(fd);
    if (!ok) return finish(call, std::error_code(e, std::generic_category()), path);
    call.resolve(nullptr);
  }

  // write may take only part of the data: if 4 of 10 bytes go out, the loop goes on with the other
  // 6. An interrupted write is retried, and a result of 0 counts as failure so that the loop
  // cannot spin. Empty data succeeds without a write.
  static bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void open_file(const Invoke& call, const fs::path& path) {
    const bool read = option(call, "read");
    // "append" implies writing, so it works without "write". With none of the three access options
    // the file is opened for reading only.
    const bool write = option(call, "write") || option(call, "append");
    int flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
    if (option(call, "append")) flags |= O_APPEND;
    if (option(call, "truncate")) flags |= O_TRUNC;
    if (option(call, "create")) flags |= O_CREAT;
    // O_EXCL makes the open fail when the path already exists, so "createNew" never reuses a file.
    if (option(call, "createNew")) flags |= O_CREAT | O_EXCL;
    Resource r;
    r.fd = ::open(path.c_str(), flags, 0644);
    if (r.fd < 0) return finish(call, std::error_code(errno, std::generic_category()), path);
    add_resource(call, std::move(r));
  }

  // Takes ownership of r. When the table is full, r is destroyed on return, which closes the file.
  // The size check and the insertion share one lock, so parallel calls cannot exceed the limit.
  void add_resource(const Invoke& call, Resource r) {
    std::lock_guard lock(mu_);
    if (resources_.size() >= kMaxResources) return call.reject(std::string("too many open files")), void();
    // Ids only count up and are not reused after an erase, so an old rid cannot reach a resource
    // opened later.
    const std::uint64_t rid = next_rid_++;
    resources_.emplace(rid, std::move(r));
    call.resolve(rid);
  }

  std::optional<std::uint64_t> rid_arg(const Invoke& call) const {
    auto rid = call.required_arg("rid");
    if (!rid) return call.reject(rid.error()), std::nullopt;
    if (!(*rid)->is_number_integer() || (*rid)->get<std::int64_t>() < 0) {
      call.reject(invalid_args_text("rid", call.command(), "invalid type: expected an unsigned integer"));
      return std::nullopt;
    }
    return (*rid)->get<std::uint64_t>();
  }

  void next_line(const Invoke& call) {
    const auto rid = rid_arg(call);
    if (!rid) return;
    // The lock is held through the read, so two calls on the same reader get whole, separate
    // lines.
    std::lock_guard lock(mu_);
    const auto it = resources_.find(*rid);
    if (it == resources_.end() || !it->second.in) return call.reject(fmt::format("no line reader with rid {}", *rid)), void();
    std::string line;
    // getline fails only when nothing is left to read, so a last line without a line end is still
    // delivered: "a\nb" gives "a", "b", then null. Erasing the entry closes the reader and frees
    // its slot.
    if (!std::getline(*it->second.in, line)) {
      resources_.erase(it);
      return call.resolve(nullptr), void();
    }
    if (line.ends_with('\r')) line.pop_back();
    // The bad line has already been consumed and the reader stays in the table, so the next call
    // continues with the line after it.
    if (!base::is_valid_utf8(line)) return call.reject(std::string("stream did not contain valid UTF-8")), void();
    call.resolve(std::move(line));
  }

  void write_open(const Invoke& call) {
    const auto rid = rid_arg(call);
    if (!rid) return;
    const auto data = data_arg(call);
    if (!data) return;
    std::lock_guard lock(mu_);
    const auto it = resources_.find(*rid);
    // A line reader's rid is refused here because its fd is -1, just as next_line refuses the rid
    // of an open file.
    if (it == resources_.end() || it->second.fd < 0) return call.reject(fmt::format("no open file with rid {}", *rid)), void();
    if (!write_all(it->second.fd, *data)) return call.reject(errno_text(errno)), void();
    // write_all either writes everything or fails, so the full size is the count. It counts bytes,
    // not characters: "é" in UTF-8 gives 2.
    call.resolve(data->size());
  }

  // Empty until initialize runs; checked_path dereferences it without a test.
  std::optional<AppHandle> app_;
  std::mutex mu_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, Resource> resources_;
};

}  // namespace

std::string forbidden_path_text(std::string_view path) { return fmt::format("forbidden path: {}", path); }

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace velloran::shell
