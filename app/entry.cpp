#include "app/entry.h"

#include <csignal>
#include <cstdio>

#include "app/mcp_stdio.h"
#include "base/log.h"

namespace velloran::app {

Mode select_mode(const std::vector<std::string>& args) {
  return args.size() >= 2 && args[1] == "mcp" ? Mode::Mcp : Mode::Desktop;
}

int run_mcp_mode(const std::vector<std::string>& args) {
  // Standard output carries protocol messages only: every log line goes to standard error.
  base::log::init(base::log::Output::Stderr);
  // A client that goes away must end the service through the end of its input, not by a signal
  // on the next write.
  std::signal(SIGPIPE, SIG_IGN);
  auto result = run_mcp(args);
  if (!result) {
    std::fprintf(stderr, "velloran mcp: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}

int run_app() {
  std::fputs(
      "velloran: the desktop program is not part of this build yet; "
      "start the MCP server with `velloran mcp --vault <folder>`\n",
      stderr);
  return 2;
}

}  // namespace velloran::app
