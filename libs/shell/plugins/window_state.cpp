/*
 * Keeps each window's size, position and display flags in a JSON file, keyed by window label, and
 * puts them back when a window with that label is created. The file is read once at initialization
 * into a map in memory; closing a window updates the map, while the save command and the program's
 * exit record the open windows and write the map out. Two free functions do the merging in both
 * directions without touching a window, and a set of flag bits selects which fields take part. The
 * map is shared between callbacks and commands under one mutex.
 */
#include "shell/plugins/window_state.h"

#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include "base/log.h"
#include "platform/dirs.h"
#include "platform/files.h"

namespace velloran::shell {

namespace fs = std::filesystem;
using base::Json;

namespace {

constexpr std::string_view kLogTarget = "velloran_shell::window_state";

// A field of the wrong type counts as absent, so a damaged file cannot fail the restore: "800" and
// 800.5 are both ignored. So is 3000000000, which does not fit an int.
std::optional<int> int_field(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
  const auto v = it->get<std::int64_t>();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<bool> bool_field(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace

// Starts from the window's present geometry and overwrites only fields that are both selected by
// `flags` and usable in `saved`. Only an entry that is not an object gives nullopt; an empty
// object returns the geometry unchanged.
std::optional<WindowGeometry> restored_geometry(const WindowGeometry& current, const Json& saved,
                                                std::uint32_t flags) {
  if (!saved.is_object()) return std::nullopt;
  WindowGeometry g = current;
  if (flags & kStateSize) {
    const auto w = int_field(saved, "width");
    const auto h = int_field(saved, "height");
    // Width and height are taken together or not at all: 800 by 0 keeps the current size, not a
    // mix of old and new.
    if (w && h && *w > 0 && *h > 0) {
      g.width = *w;
      g.height = *h;
    }
  }
  if (flags & kStatePosition) {
    const auto x = int_field(saved, "x");
    const auto y = int_field(saved, "y");
    // Unlike the size, zero and negative values are accepted, since a window can lie left of or
    // above the origin.
    if (x && y) {
      g.x = *x;
      g.y = *y;
    }
  }
  const auto flag = [&](std::uint32_t bit, const char* key, bool& field) {
    if (!(flags & bit)) return;
    if (const auto v = bool_field(saved, key)) field = *v;
  };
  flag(kStateMaximized, "maximized", g.maximized);
  flag(kStateVisible, "visible", g.visible);
  flag(kStateDecorations, "decorated", g.decorated);
  flag(kStateFullscreen, "fullscreen", g.fullscreen);
  return g;
}

// Starts from the earlier entry so that fields outside `flags` survive. With 800x600 saved and the
// window now maximized at 1920x1080, the result keeps 800x600 and sets "maximized" to true.
Json saved_entry(const WindowGeometry& now, const Json& before, std::uint32_t flags) {
  Json e = before.is_object() ? before : Json::object();
  // A maximized, full-screen or minimized window reports the screen's size or nothing useful:
  // what it returns to is what was saved before.
  const bool normal = !now.maximized && !now.fullscreen && !now.minimized;
  const bool had_size = int_field(e, "width").value_or(0) > 0 && int_field(e, "height").value_or(0) > 0;
  // A window that is not in its normal state still gives its size when no usable one was saved, so
  // the entry does not stay without one. A size of zero is never stored.
  if ((flags & kStateSize) && (normal || !had_size) && now.width > 0 && now.height > 0) {
    e["width"] = now.width;
    e["height"] = now.height;
  }
  const bool had_position = int_field(e, "x").has_value() && int_field(e, "y").has_value();
  if ((flags & kStatePosition) && (normal || !had_position)) {
    e["x"] = now.x;
    e["y"] = now.y;
  }
  if (flags & kStateMaximized) e["maximized"] = now.maximized;
  if (flags & kStateVisible) e["visible"] = now.visible;
  if (flags & kStateDecorations) e["decorated"] = now.decorated;
  if (flags & kStateFullscreen) e["fullscreen"] = now.fullscreen;
  return e;
}

namespace {

class WindowStatePlugin final : public Plugin {
 public:
  explicit WindowStatePlugin(WindowStateOptions options) : options_(std::move(options)) {}

  std::string_view name() const override { return "window-state"; }

  // Succeeds on every path: a missing folder or a bad file costs only the remembered state, not
  // the program's start.
  base::Result<void, std::string> initialize(AppHandle app, const Json&) override {
    app_ = std::move(app);
    const auto folder = options_.folder ? options_.folder : platform::user_data_dir();
    if (!folder) {
      base::log::warn(kLogTarget, "no data folder: window state is neither restored nor saved");
      return {};
    }
    // Set before the file is opened, so that a first run, where the file does not exist yet, can
    // still save.
    path_ = *folder / options_.filename;
    std::ifstream in(*path_, std::ios::binary);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = base::parse_json_strict(text.str(), {.maps = {""}});
    if (!parsed || !parsed->is_object()) {
      base::log::warn(kLogTarget, "the window-state file is unreadable; starting with the configured windows",
                      {{"path", path_->string()}, {"error", parsed ? "not an object" : parsed.error().to_string()}});
      return {};
    }
    std::lock_guard lock(mu_);
    saved_ = std::move(*parsed);
    return {};
  }

  void on_window_created(AppHandle, const std::string& label) override { restore(label, options_.flags); }

  // The window must be read now: save() asks only the windows that still exist, so at exit a
  // closed one could no longer be recorded. This changes memory only; the file follows with the
  // next save.
  void on_window_closing(AppHandle, const std::string& label) override { capture(label, options_.flags); }

  void on_exit(AppHandle, int) override { save(options_.flags); }

  // Returns false only for a command that is not this plugin's. A rejected call also returns true,
  // because it has been answered.
  bool handle(std::string_view command, Invoke call) override {
    if (command == "filename") return call.resolve(options_.filename), true;
    if (command != "save_window_state" && command != "restore_state") return false;
    const auto flags = read_flags(call);
    if (!flags) return call.reject(flags.error()), true;
    if (command == "save_window_state") {
      if (auto saved = save(*flags); !saved) return call.reject(saved.error()), true;
      return call.resolve(nullptr), true;
    }
    const auto label = call.required_arg("label");
    if (!label) return call.reject(label.error()), true;
    if (!(*label)->is_string()) {
      return call.reject(invalid_args_text("label", "plugin:window-state|restore_state", "expected a string")), true;
    }
    if (auto restored = restore((*label)->get<std::string>(), *flags); !restored) {
      return call.reject(restored.error()), true;
    }
    return call.resolve(nullptr), true;
  }

 private:
  base::Result<std::uint32_t, std::string> read_flags(const Invoke& call) const {
    const auto flags = call.optional_arg("flags");
    if (!flags) return base::fail(flags.error());
    // Without the argument the configured flags apply. Otherwise -1, 1.5 and numbers above
    // kStateAll are refused.
    if (*flags == nullptr) return options_.flags;
    if (!(*flags)->is_number_unsigned() || (*flags)->get<std::uint64_t>() > kStateAll) {
      return base::fail(invalid_args_text("flags", std::string(call.command()), "expected a set of state flags"));
    }
    return static_cast<std::uint32_t>((*flags)->get<std::uint64_t>());
  }

  base::Result<void, std::string> restore(const std::string& label, std::uint32_t flags) {
    Json entry;
    {
      std::lock_guard lock(mu_);
      const auto it = saved_.find(label);
      // A label with nothing saved is a success, not an error, and is settled before the window is
      // looked up.
      if (it == saved_.end()) return {};
      // Copied so that the lock is released before the window is queried and changed.
      entry = *it;
    }
    auto window = app_->get_window(label);
    if (!window) return base::fail("window `" + label + "` does not exist");
    auto current = window->geometry();
    if (!current) return base::fail(current.error());
    const auto g = restored_geometry(*current, entry, flags);
    if (!g) {
      base::log::warn(kLogTarget, "ignored an unusable saved window state", {{"window", label}});
      return {};
    }
    return window->set_geometry(*g);
  }

  void capture(const std::string& label, std::uint32_t flags) {
    auto window = app_->get_window(label);
    if (!window) return;
    const auto g = window->geometry();
    if (!g) {
      base::log::warn(kLogTarget, "cannot read a window's state", {{"window", label}, {"error", g.error()}});
      return;
    }
    std::lock_guard lock(mu_);
    // Null stands for "nothing saved yet"; saved_entry then starts from an empty object.
    const Json before = saved_.contains(label) ? saved_[label] : Json(nullptr);
    saved_[label] = saved_entry(*g, before, flags);
  }

  base::Result<void, std::string> save(std::uint32_t flags) {
    if (!path_) return base::fail(std::string("no data folder for the window state"));
    // Must stay outside the lock below: capture() takes the same mutex, which is not recursive, so
    // holding it here would deadlock.
    for (const auto& label : app_->window_labels()) capture(label, flags);
    std::string text;
    {
      std::lock_guard lock(mu_);
      // Only the text is made under the lock; the slower file work follows without it.
      text = saved_.dump(2);
    }
    if (auto made = platform::create_private_dirs(path_->parent_path()); !made) {
      base::log::warn(kLogTarget, "cannot save the window state", {{"error", made.error().message()}});
      return base::fail("cannot create " + path_->parent_path().string() + ": " + made.error().message());
    }
    if (auto written = platform::atomic_replace(*path_, text); !written) {
      base::log::warn(kLogTarget, "cannot save the window state",
                      {{"path", path_->string()}, {"error", written.error().message()}});
      return base::fail("cannot write " + path_->string() + ": " + written.error().message());
    }
    return {};
  }

  WindowStateOptions options_;
  // Empty until initialize(), which must run before any callback or command that dereferences it.
  std::optional<AppHandle> app_;
  // Empty when there is no data folder; save() then answers an error, while restoring and
  // capturing still work on the map.
  std::optional<fs::path> path_;
  std::mutex mu_;
  // Guarded by mu_. Entries are replaced but not removed, so a closed window's state is kept for
  // when its label is used again.
  Json saved_ = Json::object();  // by window label
};

}  // namespace

std::unique_ptr<Plugin> make_window_state_plugin(WindowStateOptions options) {
  return std::make_unique<WindowStatePlugin>(std::move(options));
}

}  // namespace velloran::shell
