#include "app/entry.h"

#include <csignal>
#include <cstdio>

#include "app/mcp_stdio.h"
#include "base/log.h"
#include "base/unicode.h"

namespace velloran::app {

Mode select_mode(const std::vector<std::string>& args) {
  return args.size() >= 2 && args[1] == "mcp" ? Mode::Mcp : Mode::Desktop;
}

std::optional<std::string> non_utf8_argument(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (!base::is_valid_utf8(a)) {
      return "InvalidArg: argument is not valid UTF-8 text: " + base::to_valid_utf8(a);
    }
  }
  return std::nullopt;
}

int run_mcp_mode(const std::vector<std::string>& args) {
  // A path given as bytes that are not text is refused, not turned into some other path.
  if (auto problem = non_utf8_argument(args)) {
    std::fprintf(stderr, "velloran mcp: %s\n", problem->c_str());
    return 1;
  }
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

}  // namespace velloran::app
