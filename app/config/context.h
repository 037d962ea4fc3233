// The desktop program's built-in configuration: identity, the window "main", the content
// security policy, the asset-protocol scope, build and packaging values, the updater's
// settings, the package identity, the default window icon and the front end's permissions.
// Nothing of it is read at run time; it is built once, on a thread of its own with an 8 MiB
// stack, and handed to the shell.
//
// The product's own values (application identifier, development-server address, updater
// endpoint and public key) are supplied when the program is built (CMake cache variables).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"
#include "shell/context.h"

namespace velloran::app {

// The content security policy of the application's pages.
std::string content_security_policy();

// Builds the context from its literal values; panics when the development-server address or
// the version does not parse, or when the permissions do not resolve. `assets` is the web front
// end (empty: no page is served).
shell::BuiltInContext generated_context(std::shared_ptr<shell::Assets> assets);

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
inline constexpr const char* kContextThreadName = "context-builder";

// Runs `body` on a new thread named kContextThreadName with a stack of `stack_size` bytes and
// waits for it. The thread is a panic boundary: returns true when `body` returned, false when it
// panicked (its report already made). Fails with the system's error when the thread cannot be
// created; panics when it cannot be joined.
base::Result<bool, std::error_code> run_on_context_thread(std::move_only_function<void()> body,
                                                          std::size_t stack_size = kContextStackSize);

// The context thread's body: builds generated_context(assets) and stores it in the join slot.
void context_creation_thread(std::shared_ptr<shell::Assets> assets, std::optional<shell::BuiltInContext>& slot);

// The start-up step: runs `body` on the context thread and takes the context it left in the
// slot. When the thread cannot be created: panics "unable to create thread with 8MiB stack:
// {error}". When `body` panics: writes one line on standard error and ends the process with exit
// code 101.
shell::BuiltInContext create_context_on_thread(
    std::move_only_function<void(std::optional<shell::BuiltInContext>& slot)> body);

// create_context_on_thread with context_creation_thread.
shell::BuiltInContext create_built_in_context(std::shared_ptr<shell::Assets> assets);

}  // namespace velloran::app
