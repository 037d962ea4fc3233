// History commands: the saved versions of a note and the text of one version.
#include "app/commands/commands.h"

namespace velloran::app::commands {

VELLORAN_NOT_BUILT(note_history_list);
VELLORAN_NOT_BUILT(note_history_get);

}  // namespace velloran::app::commands
