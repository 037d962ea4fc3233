// notes_list and notes_paths: the alive notes of the open vault, as pages of full summaries in
// one of four orders, or as one light list of ids, paths, titles and aliases in path order.
#include <unordered_map>

#include "app/commands/commands.h"
#include "app/commands/helpers.h"
#include "core/notes.h"

namespace velloran::app::commands {

namespace {

core::NoteSort core_sort(NoteSort sort) {
  switch (sort) {
    case NoteSort::UpdatedDesc: return core::NoteSort::UpdatedDesc;
    case NoteSort::CreatedDesc: return core::NoteSort::CreatedDesc;
    case NoteSort::TitleAsc: return core::NoteSort::TitleAsc;
    case NoteSort::WordCountDesc: return core::NoteSort::WordCountDesc;
  }
  return core::NoteSort::UpdatedDesc;
}

}  // namespace

Reply notes_list(CommandCall& call) {
  const auto sort = call.arg<NoteSort>("sort");
  const auto limit = call.arg<std::int32_t>("limit");
  const auto offset = call.arg<std::int32_t>("offset");
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  auto summaries = core::list_note_summaries(vault->pool, core_sort(sort), std::max(limit, 0), std::max(offset, 0));
  if (!summaries) return base::fail(ipc_error_from_vault_error(summaries.error()));
  std::vector<NoteSummary> out;
  out.reserve(summaries->size());
  for (const auto& s : *summaries) out.push_back(note_summary_dto(s));
  return ok(out);
}

Reply notes_paths(CommandCall& call) {
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  auto conn = vault->pool.acquire();
  if (!conn) return base::fail(ipc_error_from_vault_error(core::VaultError(conn.error())));
  auto rows = (*conn)->query<std::string, std::string, std::optional<std::string>>(
      "SELECT id, path, title FROM notes WHERE deleted_at IS NULL ORDER BY path");
  if (!rows) return base::fail(ipc_error_from_vault_error(core::VaultError(rows.error())));
  // Aliases in one pass over the table, grouped by note, read on the same connection.
  auto aliases = (*conn)->query<std::string, std::string>(
      "SELECT a.note_id, a.alias FROM note_aliases a JOIN notes n ON n.id = a.note_id "
      "WHERE n.deleted_at IS NULL ORDER BY a.note_id, a.rowid");
  if (!aliases) return base::fail(ipc_error_from_vault_error(core::VaultError(aliases.error())));
  std::unordered_map<std::string, std::vector<std::string>> by_note;
  for (auto& [note, alias] : *aliases) by_note[note].push_back(std::move(alias));
  std::vector<NoteSlug> out;
  out.reserve(rows->size());
  for (auto& [id, path, title] : *rows) {
    std::vector<std::string> own;
    if (const auto it = by_note.find(id); it != by_note.end()) own = std::move(it->second);
    out.push_back(NoteSlug{std::move(id), std::move(path), title.value_or(""), std::move(own)});
  }
  return ok(out);
}

}  // namespace velloran::app::commands
