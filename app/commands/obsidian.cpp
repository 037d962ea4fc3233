// Obsidian commands: the vault's Obsidian settings, their import, themes and the active theme;
// and the link graph.
#include "app/commands/commands.h"

namespace velloran::app::commands {

VELLORAN_NOT_BUILT(obsidian_settings);
VELLORAN_NOT_BUILT(obsidian_import);
VELLORAN_NOT_BUILT(obsidian_theme_css);
VELLORAN_NOT_BUILT(obsidian_set_css_theme);

VELLORAN_NOT_BUILT(graph_data);

}  // namespace velloran::app::commands
