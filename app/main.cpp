// The velloran program: the desktop application, or with the first argument "mcp" the MCP
// server over one vault.
#include <string>
#include <vector>

#include "app/entry.h"

int main(int argc, char** argv) {
  using namespace velloran::app;
  if (argc <= 0) return run_app();
  std::vector<std::string> args(argv, argv + argc);
  if (select_mode(args) == Mode::Mcp) return run_mcp_mode(std::vector<std::string>(args.begin() + 2, args.end()));
  return run_app();
}
