/*
 * Answers a page's calls about a window: reading its title, size, position and state flags,
 * setting its theme, starting a drag and toggling maximize. A call enters through handle, which
 * picks the target window and passes it to run; run returns either a JSON value or an error text,
 * and handle settles the call with it. The app handle stored by initialize is the sole state kept
 * between calls, so initialize has to run before the first command.
 */
#include "shell/window_module.h"

#include <array>
#include <cmath>
#include <optional>

#include <fmt/format.h>

namespace velloran::shell {
namespace {

class WindowModule final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }

  base::Result<void, std::string> initialize(AppHandle app, const base::Json&) override {
    app_ = std::move(app);
    return {};
  }

  bool handle(std::string_view command, Invoke call) override {
    // Returning false leaves the call unsettled. Past this check each path resolves or rejects the
    // call once and returns true, even when the command fails.
    if (!known(command)) return false;
    auto label = call.optional_arg("label");
    if (!label) return call.reject(label.error()), true;
    if (*label != nullptr && !(*label)->is_string()) {
      return call.reject(invalid_args_text("label", call.command(), "invalid type: expected a string")), true;
    }
    // A call without a label acts on the window it came from.
    const std::string target = *label ? (*label)->get<std::string>() : call.caller().window_label;
    const auto window = app_->get_window(target);
    if (!window) return call.reject(fmt::format("window not found: {}", target)), true;
    auto answer = run(command, call, *window);
    if (answer) {
      call.resolve(std::move(*answer));
    } else {
      call.reject(answer.error());
    }
    return true;
  }

 private:
  // Keep this list in step with run: a name added here without a branch there would reach run's
  // last return and be answered with the theme.
  static bool known(std::string_view command) {
    static constexpr std::array<std::string_view, 24> kCommands = {
        "title",        "scale_factor",  "inner_size",     "outer_size",      "inner_position",   "outer_position",
        "is_maximized", "is_minimized",  "is_fullscreen",  "is_focused",      "is_visible",       "is_decorated",
        "is_resizable", "is_maximizable", "is_minimizable", "is_closable",     "is_always_on_top", "is_enabled",
        "theme",        "get_all_windows", "set_theme",     "start_dragging", "internal_toggle_maximize", "",
    };
    return !command.empty() && std::find(kCommands.begin(), kCommands.end(), command) != kCommands.end();
  }

  base::Result<base::Json, std::string> run(std::string_view command, const Invoke& call, const Window& window) {
    using base::Json;
    // The target window plays no part in this answer, yet handle has already looked it up, so an
    // unknown label is still rejected.
    if (command == "get_all_windows") return Json(app_->window_labels());
    if (command == "set_theme") {
      auto value = call.optional_arg("value");
      if (!value) return base::fail(std::move(value.error()));
      // Stays empty when no value was passed, and set_theme then receives no theme. A value that
      // is not a string turns into empty text below, matches neither name and ends in the same
      // error as a misspelt one.
      std::optional<Theme> theme;
      if (*value != nullptr) {
        const std::string text = (*value)->is_string() ? (*value)->get<std::string>() : std::string();
        if (text == "light") {
          theme = Theme::Light;
        } else if (text == "dark") {
          theme = Theme::Dark;
        } else {
          return base::fail(invalid_args_text("value", call.command(), "unknown variant, expected `light` or `dark`"));
        }
      }
      if (auto set = window.set_theme(theme); !set) return base::fail(std::move(set.error()));
      return Json(nullptr);
    }
    if (command == "start_dragging" || command == "internal_toggle_maximize") {
      if (command == "internal_toggle_maximize") {
        auto info = window.info();
        if (!info) return base::fail(std::move(info.error()));
        // A window that may not be maximized makes the toggle a successful no-op, answered with
        // null.
        if (!info->maximizable) return Json(nullptr);
      }
      auto done = command == "start_dragging" ? window.start_dragging() : window.toggle_maximize();
      if (!done) return base::fail(std::move(done.error()));
      return Json(nullptr);
    }
    // The six flags below need the geometry alone; the later commands also fetch the info, so a
    // failure of either fails them.
    auto g = window.geometry();
    if (!g) return base::fail(std::move(g.error()));
    if (command == "is_maximized") return Json(g->maximized);
    if (command == "is_minimized") return Json(g->minimized);
    if (command == "is_fullscreen") return Json(g->fullscreen);
    if (command == "is_focused") return Json(g->focused);
    if (command == "is_visible") return Json(g->visible);
    if (command == "is_decorated") return Json(g->decorated);
    auto info = window.info();
    if (!info) return base::fail(std::move(info.error()));
    const double s = info->scale_factor;
    // Scales a length or coordinate and rounds to the nearest integer, halves away from zero: at
    // scale 1.5, 333 gives 499.5 and becomes 500, and -333 becomes -500.
    const auto physical = [s](int v) { return static_cast<std::int64_t>(std::lround(v * s)); };
    if (command == "title") return Json(info->title);
    if (command == "scale_factor") return Json(s);
    if (command == "inner_size") return Json{{"width", physical(g->width)}, {"height", physical(g->height)}};
    if (command == "outer_size") {
      return Json{{"width", physical(info->outer_width)}, {"height", physical(info->outer_height)}};
    }
    if (command == "inner_position") return Json{{"x", physical(info->inner_x)}, {"y", physical(info->inner_y)}};
    if (command == "outer_position") return Json{{"x", physical(info->outer_x)}, {"y", physical(info->outer_y)}};
    if (command == "is_resizable") return Json(info->resizable);
    if (command == "is_maximizable") return Json(info->maximizable);
    if (command == "is_minimizable") return Json(info->minimizable);
    if (command == "is_closable") return Json(info->closable);
    if (command == "is_always_on_top") return Json(info->always_on_top);
    if (command == "is_enabled") return Json(info->enabled);
    return Json(info->theme);  // "theme"
  }

  // Empty until initialize runs; handle dereferences it without a check.
  std::optional<AppHandle> app_;
};

}  // namespace

std::unique_ptr<Plugin> make_window_module() { return std::make_unique<WindowModule>(); }

}  // namespace velloran::shell
