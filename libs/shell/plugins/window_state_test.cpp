/*
 * Checks the plugin through whole application runs on the headless backend: a run moves or closes
 * the window "main", its end writes the state file into a temporary folder, and a later run over
 * the same folder must come up with that state. The file is compared only once the run is over,
 * which is why runs sit in inner blocks or are joined first. The last test calls the two geometry
 * functions directly to check the flags.
 */
#include "shell/plugins/window_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/testing/temp_dir.h"
#include "shell/testing/running_app.h"

namespace velloran::shell {
namespace {

using base::Json;
namespace fs = std::filesystem;

// 1280 by 800 is the size a test sees when nothing usable was saved. The page is granted
// restore_state alone, so save_window_state can serve as the refused command.
BuiltInContext context() {
  BuiltInContext ctx = testing::main_window_context({"plugin:window-state|restore_state"});
  ctx.config.windows[0].size = {1280, 800};
  return ctx;
}

std::unique_ptr<testing::RunningApp> start(const fs::path& folder) {
  Builder b;
  b.plugin(make_window_state_plugin({.folder = folder}));
  return std::make_unique<testing::RunningApp>(std::move(b), context());
}

// Parsing with exceptions off turns a missing or broken file into a discarded value, so a
// comparison fails instead of the parse throwing.
Json file(const fs::path& folder) {
  std::ifstream in(folder / ".window-state.json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str(), nullptr, false);
}

WindowGeometry geometry(testing::RunningApp& app) { return *app.app().get_window("main")->geometry(); }

TEST(WindowStatePlugin, SavedAtExitAndRestoredAtTheNextStart) {
  base::testing::TempDir tmp;
  const WindowGeometry moved{40, 30, 900, 700, false, true, false, false, false, false};
  {
    // The block's end destroys the app, which asks the loop to exit and joins it, so the file is
    // complete before it is read below.
    auto app = start(tmp.path());
    EXPECT_EQ(geometry(*app).width, 1280) << "nothing saved yet: the configured size";
    ASSERT_TRUE(app->app().get_window("main")->set_geometry(moved));
  }
  EXPECT_EQ(file(tmp.path()), Json::parse(R"({"main": {"width": 900, "height": 700, "x": 40, "y": 30,
      "maximized": false, "visible": true, "decorated": false, "fullscreen": false}})"));
  auto again = start(tmp.path());
  WindowGeometry restored = geometry(*again);
  // Focus is not among the saved fields, so it is levelled before the whole geometries are
  // compared.
  restored.focused = false;
  EXPECT_EQ(restored, moved);
  // The front end holds no grant for the plugin's commands.
  const InvokeResponse refused =
      again->call("plugin:window-state|save_window_state", Json::object());
  EXPECT_EQ(std::get<Json>(refused.body), command_not_allowed_text("plugin:window-state|save_window_state"));
}

// A maximized or full-screen window keeps the size and place it goes back to; its flags are saved.
TEST(WindowStatePlugin, AMaximizedWindowKeepsItsNormalSizeAndPlace) {
  base::testing::TempDir tmp;
  {
    auto app = start(tmp.path());
    ASSERT_TRUE(app->app().get_window("main")->set_geometry({40, 30, 900, 700, false, true, true, false}));
  }
  {
    // The second run starts from the saved 900 by 700 and ends at 1920 by 1080 with the flags set;
    // the larger numbers must not replace the saved ones.
    auto app = start(tmp.path());
    ASSERT_TRUE(app->app().get_window("main")->set_geometry({0, 0, 1920, 1080, true, true, true, true}));
  }
  const Json e = file(tmp.path())["main"];
  EXPECT_EQ(e, Json::parse(R"({"width": 900, "height": 700, "x": 40, "y": 30, "maximized": true,
      "visible": true, "decorated": true, "fullscreen": true})"));
  auto again = start(tmp.path());
  const WindowGeometry g = geometry(*again);
  EXPECT_TRUE(g.maximized);
  EXPECT_TRUE(g.fullscreen);
  EXPECT_EQ(g.width, 900);
  EXPECT_EQ(g.x, 40);
}

TEST(WindowStatePlugin, AWindowTheUserClosesIsSavedAsItWasBeforeItWent) {
  base::testing::TempDir tmp;
  auto app = start(tmp.path());
  ASSERT_TRUE(app->app().get_window("main")->set_geometry({5, 6, 700, 500, false, true, true, false}));
  // Here the window goes while the app object still exists, so the state cannot come from the exit
  // call in the app's destructor. After join the destructor finds no running loop and does nothing
  // more.
  app->backend().close_window("main");
  EXPECT_EQ(app->join(), 0) << "the last window closed";
  EXPECT_EQ(file(tmp.path())["main"]["width"], 700);
  EXPECT_EQ(file(tmp.path())["main"]["x"], 5);
}

TEST(WindowStatePlugin, AnUnusableFileLeavesTheConfiguredWindowAndIsReplacedAtExit) {
  // These fail at different depths: no JSON, a list at the top, a byte order mark, an entry that
  // is no object, fields of the wrong type or range, and a width too large for 32 bits.
  const std::vector<std::string> contents = {
      "not json",
      "[1, 2]",
      "\xef\xbb\xbf{}",
      R"({"main": "wide"})",
      R"({"main": {"width": -5, "height": 0, "x": "left", "maximized": "yes"}})",
      R"({"main": {"width": 99999999999, "height": 10}})",
  };
  for (const auto& text : contents) {
    SCOPED_TRACE(text);
    base::testing::TempDir tmp;
    std::ofstream(tmp.path() / ".window-state.json") << text;
    {
      auto app = start(tmp.path());
      const WindowGeometry g = geometry(*app);
      EXPECT_EQ(g.width, 1280);
      EXPECT_EQ(g.height, 800);
      EXPECT_FALSE(g.maximized);
      EXPECT_TRUE(g.visible);
    }
    EXPECT_EQ(file(tmp.path())["main"]["width"], 1280);
  }
}

TEST(WindowStatePlugin, OnlyTheChosenKindsAreSavedAndRestored) {
  const WindowGeometry now{40, 30, 900, 700, true, false, false, true};
  // With no entry saved before, even a maximized window stores its present size. Only the keys of
  // the two flags appear.
  const Json saved = saved_entry(now, nullptr, kStateSize | kStateVisible);
  EXPECT_EQ(saved, Json::parse(R"({"width": 900, "height": 700, "visible": false})"));

  const WindowGeometry current{1, 2, 3, 4, false, true, true, false};
  const Json entry = Json::parse(R"({"width": 900, "height": 700, "x": 40, "y": 30, "maximized": true,
      "visible": false, "decorated": false, "fullscreen": true})");
  // Only x and y come from the entry (40, 30); the size 3 by 4 and the flags stay those of the
  // current window.
  const WindowGeometry only_position = *restored_geometry(current, entry, kStatePosition);
  EXPECT_EQ(only_position, (WindowGeometry{40, 30, 3, 4, false, true, true, false}));
  EXPECT_EQ(*restored_geometry(current, entry, kStateAll), (WindowGeometry{40, 30, 900, 700, true, false, false, true}));
}

}  // namespace
}  // namespace velloran::shell
