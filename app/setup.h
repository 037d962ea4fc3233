// The setup hook: runs once on the main thread when the event loop has started and the window
// "main" exists, and finishes the start-up steps that need the running shell.
#pragma once

#include <string>
#include <vector>

#include "app/commands/type_model.h"
#include "base/result.h"
#include "shell/app.h"

namespace velloran::app {

// Takes the command table, whose typed events it would register (it declares none: every event
// goes out by name). Never fails.
base::Result<void, std::string> setup_app(shell::AppHandle app, std::vector<CommandSignature> registry);

}  // namespace velloran::app
