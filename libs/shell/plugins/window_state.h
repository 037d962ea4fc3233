// The window-state plugin ("window-state"): where each window was and how it showed, kept in a
// JSON file in the program's data folder, saved when the program ends (and when a window
// closes before that) and restored when the window is created at the next start.
//
// The file holds one entry per window label:
//   {"main": {"x": 40, "y": 30, "width": 1280, "height": 800, "maximized": false,
//             "visible": true, "decorated": true, "fullscreen": false}}
// A window that is maximized, full screen or minimized at the end keeps the position and size
// it had before (the ones it returns to), so only its flags change.
//
// Commands (none is granted to the front end): `filename` answers the file's name;
// `save_window_state {flags?}` saves now; `restore_state {label, flags?}` restores one window.
// `flags` is a bit set of StateFlags.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "shell/backend.h"
#include "shell/plugin.h"

namespace velloran::shell {

enum StateFlags : std::uint32_t {
  kStateSize = 1u << 0,
  kStatePosition = 1u << 1,
  kStateMaximized = 1u << 2,
  kStateVisible = 1u << 3,
  kStateDecorations = 1u << 4,
  kStateFullscreen = 1u << 5,
  kStateAll = (1u << 6) - 1,
};

struct WindowStateOptions {
  std::string filename = ".window-state.json";
  std::uint32_t flags = kStateAll;
  // The folder of the file; the program's data folder when unset.
  std::optional<std::filesystem::path> folder;
};

// The geometry `current` becomes when `saved` (an entry of the file) is restored with `flags`;
// nullopt when the entry is not a usable one.
std::optional<WindowGeometry> restored_geometry(const WindowGeometry& current, const base::Json& saved,
                                                std::uint32_t flags);
// The entry to save for a window now at `now`, given the entry saved before (or null).
base::Json saved_entry(const WindowGeometry& now, const base::Json& before, std::uint32_t flags);

std::unique_ptr<Plugin> make_window_state_plugin(WindowStateOptions options = {});

}  // namespace velloran::shell
