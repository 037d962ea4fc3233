/*
 * Runs the window module inside a headless application and checks its replies to a fixed sequence
 * of page calls. One application serves the whole sequence, so a request's effect shows in the
 * getters called after it. At the end the backend's own record shows which requests reached the
 * window.
 */
#include "shell/window_module.h"

#include <gtest/gtest.h>

#include "shell/testing/running_app.h"

namespace velloran::shell {
namespace {

using base::Json;

TEST(WindowModule, AnswersItsCommandsAndLeavesTheRestNotFound) {
  // Each command called below is granted here, even the two that nothing answers, so their
  // refusals come from command lookup and not from a missing permission.
  BuiltInContext ctx = testing::main_window_context(
      {"plugin:window|title", "plugin:window|inner_size", "plugin:window|outer_position", "plugin:window|scale_factor",
       "plugin:window|is_maximized", "plugin:window|is_resizable", "plugin:window|theme", "plugin:window|set_theme",
       "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize", "plugin:window|get_all_windows",
       "plugin:window|current_monitor", "plugin:menu|new"});
  ctx.config.windows[0].title = "Velloran";
  ctx.config.windows[0].size = {1280, 800};
  // With the scale factor of 1.0 expected below, logical {30, 40} comes back as the same physical
  // numbers.
  ctx.config.windows[0].position = LogicalPosition{30, 40};
  Builder b;
  b.plugin(make_window_module());
  testing::RunningApp r(std::move(b), std::move(ctx));

  const struct {
    const char* command;
    Json args;
    bool ok;
    // The result when ok is true, otherwise the refusal text; nullptr stands for JSON null.
    Json answer;
  } cases[] = {
      {"title", Json::object(), true, "Velloran"},
      {"inner_size", Json::object(), true, Json{{"width", 1280}, {"height", 800}}},
      {"outer_position", Json::object(), true, Json{{"x", 30}, {"y", 40}}},
      {"scale_factor", Json::object(), true, 1.0},
      {"is_resizable", Json::object(), true, true},
      {"theme", Json::object(), true, "light"},
      {"set_theme", Json{{"value", "dark"}}, true, nullptr},
      {"theme", Json::object(), true, "dark"},
      {"set_theme", Json{{"value", nullptr}}, true, nullptr},
      {"theme", Json::object(), true, "light"},
      {"set_theme", Json{{"value", "sepia"}}, false,
       "invalid args `value` for command `plugin:window|set_theme`: unknown variant, expected `light` or `dark`"},
      {"is_maximized", Json::object(), true, false},
      {"internal_toggle_maximize", Json::object(), true, nullptr},
      {"is_maximized", Json::object(), true, true},
      {"start_dragging", Json::object(), true, nullptr},
      {"get_all_windows", Json::object(), true, Json::array({"main"})},
      {"title", Json{{"label", "settings"}}, false, "window not found: settings"},
      // granted, but not built: the shell's not-found text names the command
      {"current_monitor", Json::object(), false, "Command plugin:window|current_monitor not found"},
  };
  // Row order matters: the theme reads light, dark after set_theme, then light again after null,
  // and is_maximized turns true only after the toggle.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto answer = r.call(std::string("plugin:window|") + c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok);
    // std::get throws if the body holds bytes, so this also requires a JSON reply.
    EXPECT_EQ(std::get<Json>(answer.body), c.answer);
  }
  // A module the shell lacks answers the same way.
  EXPECT_EQ(std::get<Json>(r.call("plugin:menu|new").body), "Command plugin:menu|new not found");
  // The exact comparison also shows that the getters and set_theme calls add no entry here.
  EXPECT_EQ(r.backend().window("main")->requests, (std::vector<std::string>{"toggle_maximize", "start_dragging"}));
}

}  // namespace
}  // namespace velloran::shell
