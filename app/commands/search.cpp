// Search commands: hybrid search, notes filtered by the query language, related notes and the
// two-dimensional vector map.
#include "app/commands/commands.h"

namespace velloran::app::commands {

VELLORAN_NOT_BUILT(search_notes);

VELLORAN_NOT_BUILT(query_notes);
VELLORAN_NOT_BUILT(vector_map);

VELLORAN_NOT_BUILT(note_related);

}  // namespace velloran::app::commands
