// The front end's typed bindings: a TypeScript module with one asynchronous wrapper per command
// of the command table, one exported type per named data type of its type collection, the
// typed events and constants when a registry declares them, and a fixed block of shared
// declarations that the wrappers and events rely on. typemint renders it from the same
// `command_registry` the desktop program's dispatcher serves, so the names, argument keys and
// types the front end compiles against are the ones the back end answers.
//
// Every wrapper calls the shell's script API (see the contract in
// packages/core-bindings/test/shell-stub/core.d.ts). A fallible command resolves to a `Result`
// object instead of rejecting, unless the rejection value is an Error, which is rethrown.
//
// Rendering refuses what the front end could not receive faithfully: integers of 64 bits or
// more (a script number is exact only up to 2^53), map keys other than text, numbers and
// data-less enums, type names that are not identifiers or are reserved words, and enums with
// every variant skipped.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/commands/type_model.h"
#include "base/json.h"
#include "base/result.h"

namespace velloran::app::bindings {

// A typed event: the key under which the front end reaches it is the lower-camel-case form of
// its name, and it is sent under the name itself.
struct EventDecl {
  std::string name;
  TypeExpr payload;
};

struct ConstantDecl {
  std::string name;
  base::Json value;
};

// The whole text of the bindings module, or the description of the first refusal.
base::Result<std::string, std::string> render_typescript(const std::vector<CommandSignature>& commands,
                                                         const TypeTable& types,
                                                         const std::vector<EventDecl>& events = {},
                                                         const std::vector<ConstantDecl>& constants = {});

// "packages/core-bindings/src/index.ts" below the parent of the application's source folder
// (the repository root). Fails when the folder has no parent.
base::Result<std::filesystem::path, std::string> bindings_path(const std::filesystem::path& app_dir);

// Renders the bindings and replaces `target` with them, creating its missing folders. The text
// is rendered before anything is touched and written through a temporary file renamed over the
// target, so a refusal or a failed write leaves an existing file as it was. The error reads
// "export bindings: " and the refusal or the operating system's error.
base::Result<void, std::string> export_bindings(const std::vector<CommandSignature>& commands, const TypeTable& types,
                                                const std::filesystem::path& target);

}  // namespace velloran::app::bindings
