// note_read and note_write: one note's text for the editor, and the editor's save of it. A save
// keeps the replaced text as a version in the note's history and replaces the file through a
// temporary file, so no failure on the way leaves a truncated note.
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <tuple>

#include "app/commands/commands.h"
#include "app/commands/helpers.h"
#include "app/maintenance.h"
#include "app/self_writes.h"
#include "base/log.h"
#include "core/history.h"
#include "core/indexer.h"
#include "core/note_path.h"
#include "core/notes.h"
#include "core/text_file.h"
#include "platform/files.h"

namespace velloran::app::commands {

namespace {

namespace fs = std::filesystem;

// How many leading bytes of the old file decide whether a save writes CR LF line ends.
constexpr std::size_t kLineEndProbeBytes = 4096;

// Where the note of a vault path lies on disk, found by the name it has there (which on Linux
// may differ from the index's NFC form). A path that passes through a symbolic link, or names
// something that is not a file, is no note file: the error the operation would meet reading or
// replacing it instead.
struct NoteFile {
  fs::path path;
  std::error_code refused;
  bool missing = false;
};

NoteFile note_file(const fs::path& root, std::string_view vault_path) {
  const core::VaultEntry entry = core::find_vault_entry(root, vault_path);
  const auto code = [](int e) { return std::error_code(e, std::system_category()); };
  switch (entry.kind) {
    case core::VaultEntry::Kind::File: return {entry.path, {}};
    case core::VaultEntry::Kind::Missing: return {entry.path, {}, true};
    case core::VaultEntry::Kind::Folder: return {entry.path, code(EISDIR)};
    case core::VaultEntry::Kind::Link: return {root / fs::path(vault_path), code(ELOOP)};
    case core::VaultEntry::Kind::Other:
    case core::VaultEntry::Kind::Invalid: break;
  }
  return {root / fs::path(vault_path), code(EINVAL)};
}

// The operating system's text of a file error (the Io variant carries it as its detail).
std::string io_text(const core::VaultError& e) { return e.kind == core::VaultError::Kind::Io ? e.detail : e.to_string(); }

// The title a note has by its path: the file name without every trailing ".md".
std::string fallback_title(std::string_view vault_path) {
  const std::size_t slash = vault_path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? vault_path : vault_path.substr(slash + 1);
  while (name.ends_with(".md")) name.remove_suffix(3);
  return std::string(name);
}

std::string lf_only(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Every LF that is not already preceded by CR becomes CR LF: a body that already has CR LF
// pairs never gets a doubled CR.
std::string crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

// One read of the first bytes of the file: true when they hold a CR LF pair.
bool starts_with_crlf_lines(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char buf[kLineEndProbeBytes];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return false;
  return std::string_view(buf, static_cast<std::size_t>(n)).find("\r\n") != std::string_view::npos;
}

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Reply note_read(CommandCall& call) {
  const auto id = call.arg<std::string>("id");
  base::log::Span span("note_read", {{"id", id}});
  auto alive = open_alive_note(call.state(), id);
  if (!alive) return base::fail(std::move(alive.error()));
  const auto& [vault, note] = *alive;

  const NoteFile file = note_file(vault.root, note.path);
  if (file.refused) return base::fail(file_io_error("read", file.path, base::os_error_text(file.refused)));
  auto text = core::read_text_file(file.path);
  if (!text) return base::fail(file_io_error("read", file.path, io_text(text.error())));

  auto conn = vault.pool.acquire();
  if (!conn) return base::fail(ipc_error_from_sql(conn.error()));
  auto row = (*conn)->query_optional<std::optional<std::string>, std::optional<std::string>, std::int64_t>(
      "SELECT title, frontmatter_json, starred FROM notes WHERE id = ? AND deleted_at IS NULL", note.id);
  if (!row) return base::fail(ipc_error_from_sql(row.error()));

  NoteContent content{note.id, note.path, std::string(core::strip_bom(*text)), {}, std::nullopt, false};
  if (*row) {
    auto& [title, frontmatter, starred] = **row;
    content.title = title ? std::move(*title) : fallback_title(content.path);
    content.frontmatter_json = std::move(frontmatter);
    content.starred = starred != 0;
  } else {
    content.title = fallback_title(content.path);
  }
  return ok(content);
}

Reply note_write(CommandCall& call) {
  const auto id = call.arg<std::string>("id");
  const auto body = call.arg<std::string>("body");
  base::log::Span span("note_write", {{"id", id}});
  auto alive = open_alive_note(call.state(), id);
  if (!alive) return base::fail(std::move(alive.error()));
  const auto& [vault, note] = *alive;

  const NoteFile file = note_file(vault.root, note.path);
  if (file.refused) return base::fail(file_io_error("write", file.path, base::os_error_text(file.refused)));
  // The file was removed by another program a moment ago (the index has not caught up yet): a
  // save must not bring it back.
  if (file.missing) return base::fail(IpcError{"NotFound", fmt::format("note {} not found", id), false});

  std::optional<std::string> previous;
  if (auto old = core::read_text_file(file.path)) previous = lf_only(core::strip_bom(*old));

  if (file.path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(file.path.parent_path(), ec);
    if (ec) return base::fail(file_io_error("mkdir", file.path.parent_path(), base::os_error_text(ec)));
  }

  const std::string_view new_text = core::strip_bom(body);
  const std::string bytes = starts_with_crlf_lines(file.path) ? crlf(new_text) : std::string(new_text);

  // The replaced text is in the history before the file changes, so it survives a write that
  // fails half-way, a failing re-index and a process that dies in between.
  if (previous) {
    if (auto r = core::record_snapshot(vault.pool, note.id, *previous, unix_seconds_now()); !r) {
      base::log::warn(kCommandsLogTarget,
                      fmt::format("note_history snapshot failed for {}: {}", note.id, r.error().to_string()));
    }
  }

  if (auto w = platform::may_replace(file.path); !w) {
    return base::fail(file_io_error("write", file.path, base::os_error_text(w.error())));
  }
  if (auto w = platform::atomic_replace(file.path, bytes); !w) {
    return base::fail(file_io_error("write", file.path, base::os_error_text(w.error())));
  }
  mark_self_write(call.state(), note.path);

  const core::ImageNameMap images = image_basename_snapshot(call.state());
  if (auto indexed = core::index_vault_path(vault.root, note.path, vault.pool, images); !indexed) {
    return base::fail(ipc_error_from_vault_error(indexed.error()));
  }

  const std::string ids[] = {id};
  auto summaries = core::note_summaries_by_ids(vault.pool, ids);
  if (!summaries) return base::fail(ipc_error_from_vault_error(summaries.error()));
  if (summaries->empty()) {
    return base::fail(IpcError{"NotFound", fmt::format("note {} disappeared after write", id), false});
  }
  return ok(note_summary_dto(summaries->front()));
}

}  // namespace velloran::app::commands
