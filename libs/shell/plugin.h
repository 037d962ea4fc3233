// Plugins: named extensions of the shell. A plugin is initialised when the application is built,
// with its settings from the configuration, and serves the calls "plugin:NAME|CMD" that the
// command authority allowed; the grants that allowed a call travel with it, and the plugin reads
// its scopes from the authority.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace velloran::shell {

class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string_view name() const = 0;

  // Once, when the application is built, in registration order; `settings` is the plugin's
  // entry of the configuration, null when it has none. An error fails the build.
  virtual base::Result<void, std::string> initialize(AppHandle /*app*/, const base::Json& /*settings*/) {
    return {};
  }

  // A script the backend runs in every page before the page's own scripts; empty for none.
  virtual std::string page_script() const { return {}; }

  // Main thread: an allowed call of the plugin's command `command`. True when the plugin has
  // taken the call over (it answers now or later), false for a command it does not have (the
  // shell then answers with its not-found text).
  virtual bool handle(std::string_view command, Invoke call) = 0;

  // Main thread: a window of the configuration was created, before the setup hook runs.
  virtual void on_window_created(AppHandle /*app*/, const std::string& /*label*/) {}
  // Main thread: a window is about to close; it still exists.
  virtual void on_window_closing(AppHandle /*app*/, const std::string& /*label*/) {}

  // Main thread, after the event loop ended; the windows that were open are still there. The
  // process then exits with `exit_code` (or re-executes itself, after a restart).
  virtual void on_exit(AppHandle /*app*/, int /*exit_code*/) {}
};

}  // namespace velloran::shell
