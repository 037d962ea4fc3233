// Folder and trash commands: deleting notes into the trash, listing, restoring and purging it;
// creating, renaming and deleting folders; folder locks and the list of locks.
#include "app/commands/commands.h"

namespace velloran::app::commands {

VELLORAN_NOT_BUILT(note_delete);

VELLORAN_NOT_BUILT(notes_trash);
VELLORAN_NOT_BUILT(note_restore);
VELLORAN_NOT_BUILT(note_purge);
VELLORAN_NOT_BUILT(note_purge_all);

VELLORAN_NOT_BUILT(folder_create);
VELLORAN_NOT_BUILT(folder_rename);
VELLORAN_NOT_BUILT(folder_delete);

VELLORAN_NOT_BUILT(folder_set_locked);
VELLORAN_NOT_BUILT(vault_locks);

}  // namespace velloran::app::commands
