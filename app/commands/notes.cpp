// Note commands: listing, reading, writing, creating and importing notes; templates and export;
// stars and locks of notes; renaming; tags, backlinks and sidebar counts; attachments.
#include "app/commands/commands.h"

namespace velloran::app::commands {

VELLORAN_NOT_BUILT(notes_list);
VELLORAN_NOT_BUILT(notes_paths);
VELLORAN_NOT_BUILT(note_read);
VELLORAN_NOT_BUILT(note_write);
VELLORAN_NOT_BUILT(note_create);
VELLORAN_NOT_BUILT(note_import);
VELLORAN_NOT_BUILT(templates_list);
VELLORAN_NOT_BUILT(obsidian_templates_folder);
VELLORAN_NOT_BUILT(export_write);
VELLORAN_NOT_BUILT(export_write_bytes);

VELLORAN_NOT_BUILT(note_set_starred);
VELLORAN_NOT_BUILT(note_set_locked);

VELLORAN_NOT_BUILT(note_rename);

VELLORAN_NOT_BUILT(note_backlinks);
VELLORAN_NOT_BUILT(vault_tags);
VELLORAN_NOT_BUILT(sidebar_counts);

VELLORAN_NOT_BUILT(attachment_save);

}  // namespace velloran::app::commands
