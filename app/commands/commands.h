// The bodies of the 61 commands, by the file of app/commands/ that holds them. The dispatcher
// calls them; nothing else does.
#pragma once

#include "app/commands/command.h"

namespace velloran::app::commands {

// dispatch.cpp: the small synchronous commands answered inside the dispatcher.
Reply ping(CommandCall& call);
Reply os_locale(CommandCall& call);
Reply vault_default_new_path(CommandCall& call);
Reply vault_auto_open_pending(CommandCall& call);

// vault.cpp: opening, status, closing, scanning and resetting a vault; the recent list and
// opening a path; the vault's folders, Obsidian configuration and image names; the semantic
// threshold and the embedding status.
Reply vault_pick_existing(CommandCall& call);
Reply vault_create_new(CommandCall& call);
Reply vault_status(CommandCall& call);
Reply vault_recent(CommandCall& call);
Reply vault_close(CommandCall& call);
Reply notes_scan(CommandCall& call);
Reply vault_reset_index(CommandCall& call);
Reply open_path(CommandCall& call);
Reply vault_image_basenames(CommandCall& call);
Reply vault_folders(CommandCall& call);
Reply vault_obsidian_config(CommandCall& call);
Reply embed_status(CommandCall& call);
Reply semantic_threshold(CommandCall& call);
Reply set_semantic_threshold(CommandCall& call);

// note_listing.cpp, note_read_write.cpp, note_create.cpp, templates.cpp, export.cpp: listing,
// reading, writing, creating and importing notes; templates and export. note_organize.cpp:
// renaming notes; stars and locks of notes; tags, backlinks and sidebar counts; attachments
// (and related notes, declared with the search commands).
Reply notes_list(CommandCall& call);
Reply notes_paths(CommandCall& call);
Reply note_read(CommandCall& call);
Reply note_write(CommandCall& call);
Reply note_create(CommandCall& call);
Reply note_import(CommandCall& call);
Reply templates_list(CommandCall& call);
Reply obsidian_templates_folder(CommandCall& call);
Reply export_write(CommandCall& call);
Reply export_write_bytes(CommandCall& call);
Reply note_set_starred(CommandCall& call);
Reply note_set_locked(CommandCall& call);
Reply note_rename(CommandCall& call);
Reply note_backlinks(CommandCall& call);
Reply vault_tags(CommandCall& call);
Reply sidebar_counts(CommandCall& call);
Reply attachment_save(CommandCall& call);

// folders_trash.cpp: deleting, restoring and purging notes; folders and their locks.
Reply note_delete(CommandCall& call);
Reply notes_trash(CommandCall& call);
Reply note_restore(CommandCall& call);
Reply note_purge(CommandCall& call);
Reply note_purge_all(CommandCall& call);
Reply folder_create(CommandCall& call);
Reply folder_rename(CommandCall& call);
Reply folder_delete(CommandCall& call);
Reply folder_set_locked(CommandCall& call);
Reply vault_locks(CommandCall& call);

// history.cpp: a note's saved versions.
Reply note_history_list(CommandCall& call);
Reply note_history_get(CommandCall& call);

// search.cpp: hybrid search; note_organize.cpp: related notes; note_query.cpp: the query
// language and the vector map.
Reply search_notes(CommandCall& call);
Reply query_notes(CommandCall& call);
Reply note_related(CommandCall& call);
Reply vector_map(CommandCall& call);

// obsidian.cpp: the Obsidian settings and their import, themes, and the link graph.
Reply obsidian_settings(CommandCall& call);
Reply obsidian_import(CommandCall& call);
Reply obsidian_theme_css(CommandCall& call);
Reply obsidian_set_css_theme(CommandCall& call);
Reply graph_data(CommandCall& call);

// mcp_settings.cpp: the settings page of the MCP server.
Reply mcp_config(CommandCall& call);
Reply mcp_http_info(CommandCall& call);
Reply mcp_http_regenerate_token(CommandCall& call);
Reply mcp_http_autostart_get(CommandCall& call);
Reply mcp_http_set_autostart(CommandCall& call);

}  // namespace velloran::app::commands
