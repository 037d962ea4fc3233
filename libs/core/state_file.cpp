#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/unicode.h"
#include "core/state_sync.h"
#include "core/text_file.h"

namespace velloran::core {

namespace fs = std::filesystem;

namespace {

// A streaming reader of the state file that enforces its shape as it goes: members of the top
// level and of an entry at most once, integers in range, no fractions. A path repeated inside
// "notes" or "folders" is allowed; the later entry wins.
class StateReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool failed() const { return failed_; }
  bool complete() const { return have_v_ && have_notes_ && have_folders_ && !failed_; }
  SharedState take() { return std::move(state_); }

  bool null() override { return scalar(Kind::Other, 0); }
  bool boolean(bool val) override { return scalar(val ? Kind::True : Kind::False, 0); }
  bool number_integer(number_integer_t val) override { return scalar(Kind::Int, val); }
  bool number_unsigned(number_unsigned_t val) override {
    if (val > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return fail();
    return scalar(Kind::Int, static_cast<std::int64_t>(val));
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other, 0); }
  bool string(string_t&) override { return scalar(Kind::Other, 0); }
  bool binary(binary_t&) override { return fail(); }

  bool start_object(std::size_t) override {
    switch (where()) {
      case Where::Start: stack_.push_back(Where::Top); return true;
      case Where::TopNotes: stack_.push_back(Where::NotesMap); return true;
      case Where::TopFolders: stack_.push_back(Where::FoldersMap); return true;
      case Where::MapValue:
        entry_ = Entry{};
        stack_.push_back(Where::Entry);
        return true;
      case Where::Ignored: return skip_open();
      default: return fail();
    }
  }
  bool end_object() override {
    const Where w = stack_.back();
    stack_.pop_back();
    if (w == Where::Skip) return true;
    if (w == Where::Entry) {
      if (!entry_.locked || !entry_.ts) return fail();
      auto& map = stack_.back() == Where::NotesMap ? state_.notes : state_.folders;
      map.insert_or_assign(key_of_entry_, LockEntry{*entry_.locked, *entry_.ts});
    }
    after_value();
    return true;
  }
  bool start_array(std::size_t) override {
    if (where() == Where::Ignored) return skip_open();
    return fail();
  }
  bool end_array() override {
    stack_.pop_back();
    after_value();
    return true;
  }
  bool key(string_t& val) override {
    switch (stack_.back()) {
      case Where::Top:
        if (val == "v") return member(have_v_, Where::TopV);
        if (val == "notes") return member(have_notes_, Where::TopNotes);
        if (val == "folders") return member(have_folders_, Where::TopFolders);
        pending_ = Where::Ignored;
        return true;
      case Where::NotesMap:
      case Where::FoldersMap:
        key_of_entry_ = val;
        pending_ = Where::MapValue;
        return true;
      case Where::Entry:
        if (val == "locked") {
          if (entry_.seen_locked) return fail();
          entry_.seen_locked = true;
          pending_ = Where::EntryLocked;
        } else if (val == "ts") {
          if (entry_.seen_ts) return fail();
          entry_.seen_ts = true;
          pending_ = Where::EntryTs;
        } else {
          pending_ = Where::Ignored;
        }
        return true;
      case Where::Skip: return true;
      default: return fail();
    }
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }

 private:
  enum class Where {
    Start, Top, TopV, TopNotes, TopFolders, NotesMap, FoldersMap, MapValue, Entry, EntryLocked, EntryTs,
    Ignored, Skip, Done,
  };
  enum class Kind { True, False, Int, Other };
  struct Entry {
    std::optional<bool> locked;
    std::optional<std::int64_t> ts;
    bool seen_locked = false;
    bool seen_ts = false;
  };

  Where where() const {
    if (stack_.empty()) return Where::Start;
    if (stack_.back() == Where::Skip) return Where::Ignored;
    return pending_;
  }
  bool fail() {
    failed_ = true;
    return false;
  }
  bool member(bool& seen, Where next) {
    if (seen) return fail();
    seen = true;
    pending_ = next;
    return true;
  }
  bool skip_open() {
    stack_.push_back(Where::Skip);
    return true;
  }
  void after_value() { pending_ = Where::Done; }
  bool scalar(Kind kind, std::int64_t value) {
    switch (where()) {
      case Where::TopV:
        if (kind != Kind::Int || value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return fail();
        state_.v = static_cast<std::uint32_t>(value);
        break;
      case Where::EntryLocked:
        if (kind != Kind::True && kind != Kind::False) return fail();
        entry_.locked = kind == Kind::True;
        break;
      case Where::EntryTs:
        if (kind != Kind::Int) return fail();
        entry_.ts = value;
        break;
      case Where::Ignored: break;
      default: return fail();
    }
    after_value();
    return true;
  }

  std::vector<Where> stack_;
  Where pending_ = Where::Done;
  SharedState state_;
  Entry entry_;
  std::string key_of_entry_;
  bool have_v_ = false, have_notes_ = false, have_folders_ = false;
  bool failed_ = false;
};

void render_map(std::string& out, const std::map<std::string, LockEntry>& map) {
  if (map.empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  bool first = true;
  for (const auto& [path, entry] : map) {
    if (!first) out += ",\n";
    first = false;
    out += "    ";
    out += nlohmann::json(path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += ": {\n      \"locked\": ";
    out += entry.locked ? "true" : "false";
    out += ",\n      \"ts\": ";
    out += std::to_string(entry.ts);
    out += "\n    }";
  }
  out += "\n  }";
}

std::optional<SharedState> read_state_file(const fs::path& file) {
  auto text = read_text_file(file);
  if (!text) return std::nullopt;
  return parse_shared_state(*text);
}

bool is_conflict_copy(const std::string& name) {
  return base::is_valid_utf8(name) && name.size() >= 10 && name.starts_with("state") && name.ends_with(".json");
}

}  // namespace

std::optional<SharedState> parse_shared_state(std::string_view text) {
  // The reader skips a byte order mark; the format does not allow one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  StateReader reader;
  const bool ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
  if (!ok || !reader.complete()) return std::nullopt;
  return reader.take();
}

std::string render_shared_state(const SharedState& state) {
  std::string out = "{\n  \"v\": ";
  out += std::to_string(state.v);
  out += ",\n  \"notes\": ";
  render_map(out, state.notes);
  out += ",\n  \"folders\": ";
  render_map(out, state.folders);
  out += "\n}";
  return out;
}

void merge_shared_state(SharedState& target, const SharedState& other) {
  auto merge_map = [](std::map<std::string, LockEntry>& into, const std::map<std::string, LockEntry>& from) {
    for (const auto& [path, e] : from) {
      auto [it, inserted] = into.try_emplace(path, e);
      if (inserted) continue;
      LockEntry& t = it->second;
      if (e.ts > t.ts) {
        t = e;
      } else if (e.ts == t.ts && e.locked && !t.locked) {
        t.locked = true;
      }
    }
  };
  merge_map(target.notes, other.notes);
  merge_map(target.folders, other.folders);
}

std::recursive_mutex& shared_state_mutex(const fs::path& vault_root) {
  static std::mutex registry_mu;
  static std::unordered_map<std::string, std::unique_ptr<std::recursive_mutex>> registry;
  std::lock_guard lock(registry_mu);
  auto& slot = registry[vault_root.lexically_normal().native()];
  if (!slot) slot = std::make_unique<std::recursive_mutex>();
  return *slot;
}

SharedState load_shared_state(const fs::path& vault_root) {
  std::lock_guard lock(shared_state_mutex(vault_root));
  const fs::path dir = vault_root / kStateDirName;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return SharedState{};

  const fs::path main_file = dir / kStateFileName;
  SharedState state = read_state_file(main_file).value_or(SharedState{});

  std::vector<fs::path> merged;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return state;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p == main_file || !is_conflict_copy(p.filename().native())) continue;
    auto copy = read_state_file(p);
    if (!copy) continue;
    merge_shared_state(state, *copy);
    merged.push_back(p);
  }
  if (!merged.empty() && save_shared_state(vault_root, state)) {
    for (const auto& p : merged) fs::remove(p, ec);
  }
  return state;
}

base::Result<void, VaultError> save_shared_state(const fs::path& vault_root, const SharedState& state) {
  std::lock_guard lock(shared_state_mutex(vault_root));
  const fs::path dir = vault_root / kStateDirName;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::fail(VaultError::io(ec));

  const std::string text = render_shared_state(state);
  const fs::path tmp = dir / "state.json.tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::fail(VaultError::io_errno(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return base::fail(VaultError::io_errno(err));
    }
    done += static_cast<std::size_t>(n);
  }
  (void)::fsync(fd);  // best effort: the rename below is what readers rely on
  ::close(fd);
  if (::rename(tmp.c_str(), (dir / kStateFileName).c_str()) != 0) return base::fail(VaultError::io_errno(errno));
  return {};
}

base::Result<void, VaultError> record_change(const fs::path& vault_root, std::string_view path, bool locked,
                                             bool is_folder, std::int64_t ts) {
  std::lock_guard lock(shared_state_mutex(vault_root));
  SharedState state = load_shared_state(vault_root);
  auto& map = is_folder ? state.folders : state.notes;
  map.insert_or_assign(std::string(path), LockEntry{locked, ts});
  return save_shared_state(vault_root, state);
}

}  // namespace velloran::core
