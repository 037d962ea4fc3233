// Note commands: stars and locks of notes; renaming; tags, backlinks and sidebar counts;
// attachments.
#include "app/commands/commands.h"

namespace velloran::app::commands {

VELLORAN_NOT_BUILT(note_set_starred);
VELLORAN_NOT_BUILT(note_set_locked);

VELLORAN_NOT_BUILT(note_rename);

VELLORAN_NOT_BUILT(note_backlinks);
VELLORAN_NOT_BUILT(vault_tags);
VELLORAN_NOT_BUILT(sidebar_counts);

VELLORAN_NOT_BUILT(attachment_save);

}  // namespace velloran::app::commands
