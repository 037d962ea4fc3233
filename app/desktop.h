// The desktop program's start-up: panic log, logging, the shell with its command handler,
// plugins, managed state and setup hook, the built-in context built on its own thread, and the
// event loop. The desktop driver runs the same start-up on the headless backend.
#pragma once

#include <functional>
#include <memory>

#include "base/log.h"
#include "shell/app.h"
#include "shell/backend.h"

namespace velloran::app {

// The panic log first, so that everything after it leaves a report when it fails; then the
// process-wide logger on `output`.
void start_panic_log_and_logging(base::log::Output output);

// The command table (handed to the setup hook), the shell's builder with the plugins in their
// order, the application state, the setup hook and the dispatcher as command handler, the
// built-in context, and the built application on `backend`. A failed build stops the program
// with a panic.
// `adjust`, when given, changes the built-in context before the application is built (a test
// driver points the updater at a server of its own).
shell::App build_desktop_app(std::shared_ptr<shell::Backend> backend,
                             std::function<void(shell::BuiltInContext&)> adjust = {});

}  // namespace velloran::app
