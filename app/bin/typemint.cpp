// typemint: writes the front end's typed bindings (packages/core-bindings/src/index.ts below the
// repository root) from the command table, built exactly as the desktop program builds it. It
// takes no arguments and reads no environment: the output location is fixed when it is built.
#include <cstdio>
#include <string>

#include "app/bindings/typescript.h"
#include "app/commands/table.h"
#include "platform/files.h"

int main() {
  using namespace velloran;

  app::TypeTable types;
  const std::vector<app::CommandSignature> commands = app::command_registry(types);

  auto target = app::bindings::bindings_path(VELLORAN_APP_DIR);
  if (!target) {
    std::fprintf(stderr, "typemint: %s\n", target.error().c_str());
    return 1;
  }
  if (auto exported = app::bindings::export_bindings(commands, types, *target); !exported) {
    std::fprintf(stderr, "typemint: %s\n", exported.error().c_str());
    return 1;
  }
  const std::string line = "wrote " + platform::path_text(*target) + "\n";
  std::fputs(line.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
