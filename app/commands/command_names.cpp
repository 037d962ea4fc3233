/*
 * Translates between Command values and the names they are called by, in both directions. Going
 * from value to name is an array lookup by the enum's number; going from name to value switches on
 * the length first and then compares bytes only with names of that length. The two directions keep
 * separate copies of the names, so a new command needs an enumerator, an entry at the same
 * position in kNames and a branch under the right length in match_command. An unknown name gives
 * nullopt, not an error.
 */
#include "app/commands/command_names.h"

#include <cstring>

namespace velloran::app {

namespace {

// Indexed by the numeric value of Command, so the order here must be the order of the enumerators.
// With ping at 0, vault_status stands at index 4 and has to be the enumerator with value 4.
constexpr std::string_view kNames[] = {
    "ping",
    "os_locale",
    "vault_pick_existing",
    "vault_create_new",
    "vault_status",
    "vault_default_new_path",
    "vault_recent",
    "vault_auto_open_pending",
    "vault_close",
    "notes_scan",
    "vault_reset_index",
    "notes_list",
    "query_notes",
    "vector_map",
    "notes_paths",
    "note_read",
    "note_write",
    "note_history_list",
    "note_history_get",
    "note_create",
    "note_import",
    "templates_list",
    "obsidian_templates_folder",
    "export_write",
    "export_write_bytes",
    "open_path",
    "note_backlinks",
    "note_related",
    "vault_tags",
    "search_notes",
    "graph_data",
    "obsidian_settings",
    "obsidian_import",
    "obsidian_theme_css",
    "obsidian_set_css_theme",
    "attachment_save",
    "vault_image_basenames",
    "note_rename",
    "note_delete",
    "notes_trash",
    "sidebar_counts",
    "note_restore",
    "note_purge",
    "note_purge_all",
    "note_set_starred",
    "note_set_locked",
    "folder_set_locked",
    "vault_locks",
    "vault_folders",
    "vault_obsidian_config",
    "folder_create",
    "folder_rename",
    "folder_delete",
    "embed_status",
    "mcp_config",
    "mcp_http_info",
    "mcp_http_regenerate_token",
    "mcp_http_autostart_get",
    "mcp_http_set_autostart",
    "semantic_threshold",
    "set_semantic_threshold",
};
// Catches an entry added or dropped on one side only. Two swapped entries still pass, because only
// the count is compared.
static_assert(std::size(kNames) == kCommandCount);

// `name` holds at least N bytes; the compiler turns the fixed-length compare into word and
// 16-byte block compares.
template <std::size_t N>
bool same(const char* name, const char (&literal)[N + 1]) {
  // Needs no terminator in `name`, since exactly N bytes are compared. The parameter type ties N
  // to the literal: "ping" is an array of 5 chars, so same<4> compiles and same<5> does not.
  // Nothing ties N to the case label around the call, so those two must be kept equal by hand, or
  // the compare would cover the wrong number of bytes.
  return std::memcmp(name, literal, N) == 0;
}

}  // namespace

// There is no range check, so `command` must be a declared enumerator. The returned view points at
// a string literal and stays valid for the whole run.
std::string_view command_name(Command command) { return kNames[static_cast<std::size_t>(command)]; }

// The match is exact and case-sensitive. "note_read" has 9 bytes, fails against os_locale and
// matches the second branch; "note_reads" has 10, is compared with the eight names of that length
// and gives nullopt.
std::optional<Command> match_command(std::string_view name) {
  const char* p = name.data();
  // The length has to be settled before any compare, because it is what guarantees that `p` has
  // the N bytes that same() reads.
  switch (name.size()) {
    case 4:
      if (same<4>(p, "ping")) return Command::ping;
      return std::nullopt;
    case 9:
      if (same<9>(p, "os_locale")) return Command::os_locale;
      if (same<9>(p, "note_read")) return Command::note_read;
      if (same<9>(p, "open_path")) return Command::open_path;
      return std::nullopt;
    case 10:
      // The names within one case are all different, so at most one can match and the order of the
      // branches does not affect the result.
      if (same<10>(p, "notes_scan")) return Command::notes_scan;
      if (same<10>(p, "notes_list")) return Command::notes_list;
      if (same<10>(p, "vector_map")) return Command::vector_map;
      if (same<10>(p, "note_write")) return Command::note_write;
      if (same<10>(p, "vault_tags")) return Command::vault_tags;
      if (same<10>(p, "graph_data")) return Command::graph_data;
      if (same<10>(p, "note_purge")) return Command::note_purge;
      if (same<10>(p, "mcp_config")) return Command::mcp_config;
      return std::nullopt;
    case 11:
      if (same<11>(p, "vault_close")) return Command::vault_close;
      if (same<11>(p, "query_notes")) return Command::query_notes;
      if (same<11>(p, "notes_paths")) return Command::notes_paths;
      if (same<11>(p, "note_create")) return Command::note_create;
      if (same<11>(p, "note_import")) return Command::note_import;
      if (same<11>(p, "note_rename")) return Command::note_rename;
      if (same<11>(p, "note_delete")) return Command::note_delete;
      if (same<11>(p, "notes_trash")) return Command::notes_trash;
      if (same<11>(p, "vault_locks")) return Command::vault_locks;
      return std::nullopt;
    case 12:
      if (same<12>(p, "vault_status")) return Command::vault_status;
      if (same<12>(p, "vault_recent")) return Command::vault_recent;
      if (same<12>(p, "export_write")) return Command::export_write;
      if (same<12>(p, "note_related")) return Command::note_related;
      if (same<12>(p, "search_notes")) return Command::search_notes;
      if (same<12>(p, "note_restore")) return Command::note_restore;
      if (same<12>(p, "embed_status")) return Command::embed_status;
      return std::nullopt;
    case 13:
      if (same<13>(p, "vault_folders")) return Command::vault_folders;
      if (same<13>(p, "folder_create")) return Command::folder_create;
      if (same<13>(p, "folder_rename")) return Command::folder_rename;
      if (same<13>(p, "folder_delete")) return Command::folder_delete;
      if (same<13>(p, "mcp_http_info")) return Command::mcp_http_info;
      return std::nullopt;
    case 14:
      if (same<14>(p, "templates_list")) return Command::templates_list;
      if (same<14>(p, "note_backlinks")) return Command::note_backlinks;
      if (same<14>(p, "sidebar_counts")) return Command::sidebar_counts;
      // A name that begins with another one cannot be mistaken for it: note_purge has 10 bytes and
      // is handled under its own case.
      if (same<14>(p, "note_purge_all")) return Command::note_purge_all;
      return std::nullopt;
    case 15:
      if (same<15>(p, "obsidian_import")) return Command::obsidian_import;
      if (same<15>(p, "attachment_save")) return Command::attachment_save;
      if (same<15>(p, "note_set_locked")) return Command::note_set_locked;
      return std::nullopt;
    case 16:
      if (same<16>(p, "vault_create_new")) return Command::vault_create_new;
      if (same<16>(p, "note_history_get")) return Command::note_history_get;
      if (same<16>(p, "note_set_starred")) return Command::note_set_starred;
      return std::nullopt;
    case 17:
      if (same<17>(p, "vault_reset_index")) return Command::vault_reset_index;
      if (same<17>(p, "note_history_list")) return Command::note_history_list;
      if (same<17>(p, "obsidian_settings")) return Command::obsidian_settings;
      if (same<17>(p, "folder_set_locked")) return Command::folder_set_locked;
      return std::nullopt;
    case 18:
      if (same<18>(p, "export_write_bytes")) return Command::export_write_bytes;
      if (same<18>(p, "obsidian_theme_css")) return Command::obsidian_theme_css;
      // Also the tail of set_semantic_threshold, which has 22 bytes and so never reaches this
      // case.
      if (same<18>(p, "semantic_threshold")) return Command::semantic_threshold;
      return std::nullopt;
    case 19:
      if (same<19>(p, "vault_pick_existing")) return Command::vault_pick_existing;
      return std::nullopt;
    case 21:
      if (same<21>(p, "vault_image_basenames")) return Command::vault_image_basenames;
      if (same<21>(p, "vault_obsidian_config")) return Command::vault_obsidian_config;
      return std::nullopt;
    case 22:
      if (same<22>(p, "vault_default_new_path")) return Command::vault_default_new_path;
      if (same<22>(p, "obsidian_set_css_theme")) return Command::obsidian_set_css_theme;
      if (same<22>(p, "mcp_http_autostart_get")) return Command::mcp_http_autostart_get;
      if (same<22>(p, "mcp_http_set_autostart")) return Command::mcp_http_set_autostart;
      if (same<22>(p, "set_semantic_threshold")) return Command::set_semantic_threshold;
      return std::nullopt;
    case 23:
      if (same<23>(p, "vault_auto_open_pending")) return Command::vault_auto_open_pending;
      return std::nullopt;
    case 25:
      if (same<25>(p, "obsidian_templates_folder")) return Command::obsidian_templates_folder;
      if (same<25>(p, "mcp_http_regenerate_token")) return Command::mcp_http_regenerate_token;
      return std::nullopt;
    // Takes the lengths that no command has, such as 20 or 24, and the empty name, for which `p`
    // is never read. A command with a new length needs its own case above, or its name ends here
    // as unknown.
    default:
      return std::nullopt;
  }
}

}  // namespace velloran::app
