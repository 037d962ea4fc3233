#include "mcp/note_access.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "base/unicode.h"
#include "core/indexer.h"
#include "core/lock.h"
#include "core/note_path.h"
#include "mcp/server.h"

namespace velloran::mcp {

namespace fs = std::filesystem;

ToolError db_error(const core::db::SqlError& e) { return ToolError::internal("db: " + e.to_string()); }

ToolError db_error(const core::VaultError& e) { return ToolError::internal("db: " + e.to_string()); }

ToolError prefixed_error(std::string_view prefix, const core::VaultError& e) {
  return ToolError::internal(fmt::format("{}: {}", prefix, e.to_string()));
}

ToolResult<const core::db::Pool*> server_pool(const McpServer& server) {
  if (!server.pool) return base::fail(ToolError::internal("db: the index database is not open"));
  return &*server.pool;
}

std::string_view cleaned_path(std::string_view given) {
  std::string_view s = base::trim(given);
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

namespace {

std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(start, slash - start);
    if (!seg.empty() && seg != ".") out.push_back(seg);
    start = slash + 1;
  }
  return out;
}

}  // namespace

std::string canonical_note_path(std::string_view given) {
  const std::string nfc = base::nfc(cleaned_path(given));
  std::string out;
  for (std::string_view seg : split_segments(nfc)) {
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

std::optional<ToolError> hidden_or_escaping(std::string_view given, std::string_view canonical, bool last_too) {
  if (canonical.find('\0') != std::string_view::npos) return ToolError::invalid_params(std::string(kBadRelPath));
  const auto segs = split_segments(canonical);
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (segs[i] == "..") return ToolError::invalid_params(std::string(kBadRelPath));
  }
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if ((last_too || i + 1 < segs.size()) && segs[i].front() == '.') {
      return ToolError::invalid_params(core::hidden_folder_message(given));
    }
  }
  return std::nullopt;
}

ToolError link_refusal(std::string_view given) {
  return ToolError::invalid_params(
      fmt::format("symbolic link: '{}' (links are not part of the vault, so MCP tools do not follow them)", given));
}

namespace {

ToolResult<NotePath> check_on_own_connection(const McpServer& server, std::string_view given) {
  auto pool = server_pool(server);
  if (!pool) return base::fail(pool.error());
  auto conn = (*pool)->acquire();
  if (!conn) return base::fail(prefixed_error("lock check", conn.error()));
  return check_note_path(server, given, **conn);
}

// A file lies at the path and the index holds no note there.
bool arrived_unseen(const NotePath& note) { return !note.id && note.entry.kind == core::VaultEntry::Kind::File; }

ToolResult<core::ArrivalOutcome> index_arrived(const McpServer& server, const NotePath& note,
                                               const core::IndexLockGuard& held) {
  auto pool = server_pool(server);
  if (!pool) return base::fail(pool.error());
  auto done = core::index_arrived_file(server.vault_root, **pool, note.canonical, held);
  if (done) return *done;
  // A file that left again meanwhile (another program still moving it) is simply not there: the
  // check that follows sees that. One that stays and cannot be indexed is refused, since nothing
  // then tells whether it is a locked note.
  if (!core::locate_note_file(server.vault_root, note.canonical)) return core::ArrivalOutcome::Gone;
  return base::fail(prefixed_error("reindex", done.error()));
}

// A file that another program keeps moving can arrive and leave again while it is indexed; a few
// rounds settle it, and a path still unsettled after them is refused rather than answered for.
constexpr int kArrivalRounds = 3;

// The check, indexing what arrived unseen under `held` (taken here on first need when null).
ToolResult<NotePath> check_indexing_arrivals(const McpServer& server, std::string_view given,
                                             const core::IndexLockGuard* held) {
  std::optional<core::IndexLockGuard> own;
  for (int round = 0;; ++round) {
    auto note = check_on_own_connection(server, given);
    if (!note || !arrived_unseen(*note)) return note;
    if (round == kArrivalRounds) {
      return base::fail(ToolError::internal(
          fmt::format("reindex: '{}' keeps changing on disk (another program is moving it); try again", given)));
    }
    if (!held) {
      auto taken = core::acquire_index_lock(server.vault_root);
      if (!taken) return base::fail(prefixed_error("index lock", taken.error()));
      own.emplace(std::move(*taken));
      held = &*own;
    }
    auto arrived = index_arrived(server, *note, *held);
    if (!arrived) return base::fail(arrived.error());
    // A file that is not text holds no note: the path is checked as one that names none.
    if (*arrived == core::ArrivalOutcome::NotText) return note;
  }
}

}  // namespace

ToolResult<NotePath> check_note_path(const McpServer& server, std::string_view given) {
  return check_indexing_arrivals(server, given, nullptr);
}

ToolResult<NotePath> check_note_path(const McpServer& server, std::string_view given,
                                     const core::IndexLockGuard& held) {
  return check_indexing_arrivals(server, given, &held);
}

ToolResult<NotePath> check_note_path(const McpServer& server, std::string_view given, core::db::Connection& conn) {
  NotePath note{std::string(given), canonical_note_path(given), {}, {}};
  if (auto refused = hidden_or_escaping(given, note.canonical, false)) return base::fail(std::move(*refused));
  auto under = core::is_under_locked_folder(conn, note.canonical);
  if (!under) return base::fail(prefixed_error("lock check", under.error()));
  if (*under) {
    return base::fail(ToolError::invalid_params(
        fmt::format("locked: '{}' is under a locked folder (this note is not accessible from MCP)", given)));
  }
  // The row is found by its path, so the folders above it are the ones checked just now. Without
  // an alive row, the note deleted last at the path decides: a locked note whose file went away
  // and came back (a checkout) is locked again when the file is indexed, and is not readable in
  // between either.
  auto row = conn.query_optional<std::string, std::int64_t, std::int64_t>(
      "SELECT id, locked, deleted_at IS NULL FROM notes WHERE path = ? "
      "ORDER BY deleted_at IS NULL DESC, deleted_at DESC LIMIT 1",
      note.canonical);
  if (!row) return base::fail(db_error(row.error()));
  if (*row) {
    if (std::get<1>(**row) != 0) {
      return base::fail(ToolError::invalid_params(
          fmt::format("locked: '{}' is locked (this note is not accessible from MCP)", given)));
    }
    if (std::get<2>(**row) != 0) note.id = std::move(std::get<0>(**row));
  }
  if (!note.canonical.empty()) note.entry = core::find_vault_entry(server.vault_root, note.canonical);
  return note;
}

ToolResult<CheckedRead> check_note_for_read(const McpServer& server, std::string_view given) {
  auto pool = server_pool(server);
  if (!pool) return base::fail(pool.error());
  const auto begin_read = [&]() -> ToolResult<std::pair<core::db::PooledConnection, core::db::Transaction>> {
    auto conn = (*pool)->acquire();
    if (!conn) return base::fail(prefixed_error("lock check", conn.error()));
    auto snapshot = (*conn)->transaction();
    if (!snapshot) return base::fail(prefixed_error("lock check", snapshot.error()));
    return std::pair{std::move(*conn), std::move(*snapshot)};
  };
  {
    auto read = begin_read();
    if (!read) return base::fail(read.error());
    auto note = check_note_path(server, given, *read->first);
    if (!note) return base::fail(note.error());
    if (!arrived_unseen(*note)) return CheckedRead{std::move(read->first), std::move(read->second), std::move(*note)};
  }
  auto note = check_note_path(server, given);
  if (!note) return base::fail(note.error());
  auto read = begin_read();
  if (!read) return base::fail(read.error());
  return CheckedRead{std::move(read->first), std::move(read->second), std::move(*note)};
}

ToolResult<void> ensure_note_accessible(const McpServer& server, std::string_view given) {
  auto note = check_note_path(server, given);
  if (!note) return base::fail(note.error());
  return {};
}

ToolResult<void> ensure_note_accessible(const McpServer& server, std::string_view given,
                                        const core::IndexLockGuard& held) {
  auto note = check_note_path(server, given, held);
  if (!note) return base::fail(note.error());
  return {};
}

ToolResult<void> require_md_path(std::string_view given) {
  const std::string_view t = base::trim(given);
  if (t.size() >= 3 && t.ends_with(".md")) return {};
  return base::fail(ToolError::invalid_params("note path must end with .md"));
}

ToolResult<fs::path> validate_rel_path(const fs::path& vault_root, std::string_view given) {
  const std::string_view s = cleaned_path(given);
  if (s.empty()) return base::fail(ToolError::invalid_params("path must not be empty"));
  const auto refuse = [] { return base::fail(ToolError::invalid_params(std::string(kBadRelPath))); };
  if (s.front() == '\\') return refuse();
  if (s.size() >= 2 && s[1] == ':' && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) {
    return refuse();
  }
  bool first = true;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view comp = s.substr(start, end - start);
    if (!comp.empty()) {
      if (comp == "..") return refuse();
      if (comp == ".") {
        if (first) return refuse();
      } else {
        first = false;
      }
    }
    start = end + 1;
  }
  return vault_root / fs::path(std::string(s));
}

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

base::Result<std::string, std::string> read_utf8_file(const fs::path& path) {
  // A link put in place since the path was checked is not followed either.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::fail(base::os_error_text(errno));
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> f(::fdopen(fd, "rb"));
  if (!f) {
    const int err = errno;
    ::close(fd);
    return base::fail(base::os_error_text(err));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    out.append(buf, n);
    if (n < sizeof buf) {
      if (std::ferror(f.get())) return base::fail(base::os_error_text(errno != 0 ? errno : EIO));
      break;
    }
  }
  if (!base::is_valid_utf8(out)) return base::fail(std::string("stream did not contain valid UTF-8"));
  return out;
}

}  // namespace

ToolResult<std::optional<std::string>> read_note_text(const McpServer& server, const NotePath& note) {
  if (auto r = require_md_path(note.given); !r) return base::fail(r.error());
  if (auto r = validate_rel_path(server.vault_root, note.given); !r) return base::fail(r.error());
  using Kind = core::VaultEntry::Kind;
  switch (note.entry.kind) {
    case Kind::Missing:
    case Kind::Link:
    case Kind::Invalid:
      return std::optional<std::string>();
    case Kind::Other:  // a pipe or device would block the read or never end
      return base::fail(ToolError::internal(fmt::format("read {}: not a regular file", note.given)));
    case Kind::File:
    case Kind::Folder:  // fails below as the system reports it
      break;
  }
  auto text = read_utf8_file(note.entry.path);
  if (!text) return base::fail(ToolError::internal(fmt::format("read {}: {}", note.given, text.error())));
  std::string body(core::strip_bom(*text));
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    out += body[i];
  }
  return std::optional<std::string>(std::move(out));
}

ToolResult<std::optional<std::string>> find_note_id(const core::db::Pool& pool, std::string_view canonical) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(db_error(conn.error()));
  return find_note_id(**conn, canonical);
}

ToolResult<std::optional<std::string>> find_note_id(core::db::Connection& conn, std::string_view canonical) {
  auto id = conn.query_optional<std::string>("SELECT id FROM notes WHERE path = ? AND deleted_at IS NULL LIMIT 1",
                                             canonical);
  if (!id) return base::fail(db_error(id.error()));
  return std::move(*id);
}

ToolResult<std::string> note_id_by_path(const core::db::Pool& pool, const NotePath& note) {
  std::optional<std::string> found;
  if (!note.through_link()) {
    auto id = find_note_id(pool, note.canonical);
    if (!id) return base::fail(id.error());
    found = std::move(*id);
  }
  if (!found) {
    return base::fail(ToolError::invalid_params(fmt::format(
        "not found: {}{} (paths are relative to the Velloran root and end with .md)", note.given, kNotFoundHint)));
  }
  return std::move(*found);
}

std::string normalize_folder_arg(std::string_view arg) {
  std::string s = base::nfc(cleaned_path(arg));
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool is_at_or_below(std::string_view path, std::string_view folder) {
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

ToolResult<void> ensure_folder_accessible(const McpServer& server, std::string_view folder) {
  auto pool = server_pool(server);
  if (!pool) return base::fail(pool.error());
  auto conn = (*pool)->acquire();
  if (!conn) return base::fail(prefixed_error("lock list", conn.error()));
  auto locked = (*conn)->query<std::string>("SELECT path FROM folder_locks ORDER BY path");
  if (!locked) return base::fail(prefixed_error("lock list", locked.error()));
  for (const auto& l : *locked) {
    if (is_at_or_below(l, folder)) {
      return base::fail(ToolError::invalid_params(
          fmt::format("locked: '{}' contains a locked folder (not accessible from MCP)", folder)));
    }
  }
  auto count = (*conn)->query_one<std::int64_t>(
      "SELECT COUNT(*) FROM notes WHERE locked = 1 AND deleted_at IS NULL AND path LIKE ? ESCAPE '\\'",
      core::escape_like(folder) + "/%");
  if (!count) return base::fail(db_error(count.error()));
  if (*count > 0) {
    return base::fail(ToolError::invalid_params(
        fmt::format("locked: '{}' contains locked notes (not accessible from MCP)", folder)));
  }
  return {};
}

}  // namespace velloran::mcp
