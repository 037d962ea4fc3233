// The names of the 61 commands and the dispatcher's name matching: a switch on the name's length
// and fixed byte comparisons within it, with no allocation or hashing before the command is
// known. Exact: no case folding, trimming or prefix match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velloran::app {

// In table order.
enum class Command : std::uint8_t {
  ping,
  os_locale,
  vault_pick_existing,
  vault_create_new,
  vault_status,
  vault_default_new_path,
  vault_recent,
  vault_auto_open_pending,
  vault_close,
  notes_scan,
  vault_reset_index,
  notes_list,
  query_notes,
  vector_map,
  notes_paths,
  note_read,
  note_write,
  note_history_list,
  note_history_get,
  note_create,
  note_import,
  templates_list,
  obsidian_templates_folder,
  export_write,
  export_write_bytes,
  open_path,
  note_backlinks,
  note_related,
  vault_tags,
  search_notes,
  graph_data,
  obsidian_settings,
  obsidian_import,
  obsidian_theme_css,
  obsidian_set_css_theme,
  attachment_save,
  vault_image_basenames,
  note_rename,
  note_delete,
  notes_trash,
  sidebar_counts,
  note_restore,
  note_purge,
  note_purge_all,
  note_set_starred,
  note_set_locked,
  folder_set_locked,
  vault_locks,
  vault_folders,
  vault_obsidian_config,
  folder_create,
  folder_rename,
  folder_delete,
  embed_status,
  mcp_config,
  mcp_http_info,
  mcp_http_regenerate_token,
  mcp_http_autostart_get,
  mcp_http_set_autostart,
  semantic_threshold,
  set_semantic_threshold,
};
inline constexpr std::size_t kCommandCount = 61;

std::string_view command_name(Command command);

// The command of exactly that name.
std::optional<Command> match_command(std::string_view name);

}  // namespace velloran::app
