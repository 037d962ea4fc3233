// The dispatcher: every front-end call of an application command reaches it. It recognises the
// 61 command names exactly, answers the six synchronous commands on the calling thread and
// starts every other command as a task on the shell's runtime, which checks the call's arguments
// against the command table, takes the hidden arguments and answers the call when the body ends.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "app/commands/command.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace velloran::app {

// True when the name is a command (the call is then answered now or by its task), false when it
// is not (the call is released unanswered and the shell answers "Command {} not found").
bool dispatch_command(shell::Invoke call, const shell::AppHandle& app);

// Where start-up puts the application handle once the application is built; calls arrive only
// after that.
using AppHandleSlot = std::shared_ptr<std::optional<shell::AppHandle>>;

// The shell's handler of every application call: hands it to dispatch_command.
shell::InvokeHandler invoke_handler(AppHandleSlot app);

// The dispatcher's copy of the command table.
const std::vector<CommandSignature>& dispatcher_table();

// The folder suggested for a new vault: "<documents>/Velloran" while nothing exists there, else
// the first free of "Velloran-2" to "Velloran-999" beside it, else "Velloran" itself.
// "NoPlatformDataDir" without a Documents folder.
base::Result<std::string, IpcError> default_new_vault_path(const std::optional<std::filesystem::path>& documents);

// Whether the start-up task is expected to reopen the last vault: the recent list names one,
// it is a folder, its data folder can be derived and holds "workspace.toml".
bool auto_open_pending();

}  // namespace velloran::app
