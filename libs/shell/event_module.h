// The shell's event module ("plugin:event|…"): a page sends an event by name to the back end's
// listeners and to every page. Pages receive events from the backend directly and pick theirs
// by name, so the module keeps no listener registry of its own.
#pragma once

#include <memory>
#include <string_view>

#include "shell/plugin.h"

namespace velloran::shell {

// Whether a name is one an event may carry: non-empty, of ASCII letters, digits and "-/:_".
bool is_valid_event_name(std::string_view name);

std::unique_ptr<Plugin> make_event_module();

}  // namespace velloran::shell
