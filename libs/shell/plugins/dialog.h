// The dialog plugin ("dialog"): native file choosers and message boxes for the front end.
//
//   open    {options?: {title?, defaultPath?, filters?: [{name, extensions}], multiple?,
//                       directory?, canCreateDirectories?}}
//           -> null when cancelled, the chosen path, or a list of paths with `multiple`
//   save    {options?: {title?, defaultPath?, filters?, canCreateDirectories?}}
//           -> null when cancelled, or the chosen path
//   message {message, title?, kind?: "info" | "warning" | "error",
//            buttons?: "Ok" | "OkCancel" | "YesNo", okButtonLabel?, cancelButtonLabel?}
//           -> true for OK or Yes, false otherwise (the page's alert, confirm and ask)
//
// A dialog belongs to the window that asked for it and answers once the user has decided.
#pragma once

#include <memory>

#include "base/json.h"
#include "base/result.h"
#include "shell/backend.h"
#include "shell/plugin.h"

namespace velloran::shell {

// The dialog a call's arguments describe, or the text of what is wrong with them.
base::Result<DialogRequest, std::string> dialog_request(std::string_view command, const base::Json& args);

std::unique_ptr<Plugin> make_dialog_plugin();

}  // namespace velloran::shell
