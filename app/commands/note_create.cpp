// note_create and note_import: a new note from a title or path, or from a Markdown file dropped
// on the window. Both end in create_note_file, which picks a free name (a collision gets a
// number, never replaces a note), writes the file, indexes it and answers its id and path.
#include <fmt/format.h>

#include "app/commands/commands.h"
#include "app/commands/helpers.h"
#include "app/self_writes.h"
#include "base/log.h"
#include "base/unicode.h"
#include "core/indexer.h"
#include "core/note_path.h"
#include "core/text_file.h"
#include "platform/files.h"

namespace velloran::app::commands {

namespace {

namespace fs = std::filesystem;

bool is_blank(const std::optional<std::string>& text) { return !text || base::trim(*text).empty(); }

std::string_view trim_slashes(std::string_view text) {
  while (text.starts_with('/')) text.remove_prefix(1);
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

base::Result<CreatedNote, IpcError> create_note_file(AppState& state, std::string_view requested,
                                                     std::string_view content) {
  auto vault = open_vault_handle(state);
  if (!vault) return base::fail(std::move(vault.error()));
  const std::string wanted = core::new_note_path(vault->root, requested);
  if (auto r = check_path_length(wanted); !r) return base::fail(std::move(r.error()));
  auto free = unique_note_path(vault->root, wanted);
  if (!free) return base::fail(std::move(free.error()));

  auto place = vault_entry(vault->root, *free);
  if (!place) return base::fail(std::move(place.error()));
  const fs::path& file = place->path;
  if (file.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return base::fail(file_io_error("mkdir", file.parent_path(), base::os_error_text(ec)));
  }
  // Created only when nothing is there: of two creations that picked the same free name, the
  // later one fails instead of replacing the earlier note.
  auto written = core::write_new_file(file, content);
  if (!written) return base::fail(file_io_error("write", file, written.error().detail));
  if (!*written) return base::fail(file_io_error("write", file, base::os_error_text(EEXIST)));
  mark_self_write(state, *free);

  const core::ImageNameMap images = image_basename_snapshot(state);
  auto outcome = core::index_vault_path(vault->root, *free, vault->pool, images);
  if (!outcome) return base::fail(ipc_error_from_vault_error(outcome.error()));
  if (outcome->kind != core::UpsertOutcome::Kind::Unchanged) return CreatedNote{outcome->note_id, *free};

  auto conn = vault->pool.acquire();
  if (!conn) return base::fail(ipc_error_from_sql(conn.error()));
  auto id = (*conn)->query_optional<std::string>("SELECT id FROM notes WHERE path = ? AND deleted_at IS NULL", *free);
  if (!id) return base::fail(ipc_error_from_sql(id.error()));
  return CreatedNote{id->value_or(""), *free};
}

}  // namespace

Reply note_create(CommandCall& call) {
  const auto title = call.arg<std::string>("title");
  const auto relative_path = call.arg<std::optional<std::string>>("relative_path");
  base::log::Span span("note_create", {{"title", title}, {"relative_path", relative_path.value_or("")}});
  const std::string& requested = is_blank(relative_path) ? title : *relative_path;
  auto created = create_note_file(call.state(), requested, "");
  if (!created) return base::fail(std::move(created.error()));
  return ok(*created);
}

Reply note_import(CommandCall& call) {
  const auto filename = call.arg<std::string>("filename");
  const auto content = call.arg<std::string>("content");
  const auto folder = call.arg<std::optional<std::string>>("folder");
  base::log::Span span("note_import", {{"filename", filename}, {"folder", folder.value_or("")}});
  const std::string requested =
      is_blank(folder) ? filename : fmt::format("{}/{}", trim_slashes(base::trim(*folder)), filename);
  auto created = create_note_file(call.state(), requested, content);
  if (!created) return base::fail(std::move(created.error()));
  return ok(*created);
}

}  // namespace velloran::app::commands
