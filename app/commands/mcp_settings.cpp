// MCP settings commands: the client configuration, the HTTP server's address and token, and its
// login autostart.
#include "app/commands/commands.h"

namespace velloran::app::commands {

VELLORAN_NOT_BUILT(mcp_config);
VELLORAN_NOT_BUILT(mcp_http_info);
VELLORAN_NOT_BUILT(mcp_http_regenerate_token);
VELLORAN_NOT_BUILT(mcp_http_autostart_get);
VELLORAN_NOT_BUILT(mcp_http_set_autostart);

}  // namespace velloran::app::commands
