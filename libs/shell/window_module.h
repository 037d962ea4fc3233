// The shell's window module ("plugin:window|…"): what a page may read of its window and the few
// things it may ask of it. Getters: title, scale_factor, inner_size, outer_size,
// inner_position, outer_position (physical pixels, as {width, height} and {x, y}), is_maximized,
// is_minimized, is_fullscreen, is_focused, is_visible, is_decorated, is_resizable,
// is_maximizable, is_minimizable, is_closable, is_always_on_top, is_enabled, theme ("light" or
// "dark") and get_all_windows (the labels). Requests: set_theme {value: "light", "dark" or null
// for the system's}, start_dragging and internal_toggle_maximize. Each takes an optional
// "label", the calling page's window by default. Any other window command is not the module's:
// the shell answers it with its not-found text.
#pragma once

#include <memory>

#include "shell/plugin.h"

namespace velloran::shell {

std::unique_ptr<Plugin> make_window_module();

}  // namespace velloran::shell
