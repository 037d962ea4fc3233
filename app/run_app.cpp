// The desktop program on the real window: the start-up of desktop.cpp on the WebKitGTK backend.
// Kept apart from desktop.cpp so that only the programs that open a window link the web engine.
#include <cstdio>
#include <cstdlib>

#include "app/desktop.h"
#include "app/entry.h"
#include "shell/webkit/webkit_backend.h"

namespace velloran::app {

int run_app() {
  start_panic_log_and_logging(base::log::Output::Stdout);
  auto backend = shell::WebKitBackend::create();
  if (!backend) {
    std::fprintf(stderr, "velloran: cannot open the desktop window: %s\n", backend.error().c_str());
    return 1;
  }
  shell::App app = build_desktop_app(*backend);
  const int code = app.run();
  // Background tasks (a vault's maintenance, the embed worker) may still run: the process ends
  // without tearing down the libraries under them. Every database write is committed already.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace velloran::app
