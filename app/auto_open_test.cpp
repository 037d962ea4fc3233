/*
 * Drives the start-up reopening against real folders and a saved recent list, then checks the
 * event sent and the warning logged. Where a test needs a last vault, it stores the path with
 * remember() or a first open, then calls run(), which returns both results as a pair. The
 * second-instance tests build their own headless application instead, and one reads the window
 * state back from its backend.
 */
#include "app/auto_open.h"

#include <gtest/gtest.h>

#include "app/vault_test_support.h"
#include "base/log.h"
#include "core/recent.h"

namespace velloran::app {
namespace {

namespace fs = std::filesystem;
using base::Json;

class AutoOpenTest : public testing::VaultAppTest {
 protected:
  void remember(const std::string& path) {
    core::RecentList list;
    core::note_vault_opened(list, path);
    // A failed assertion leaves this helper but not the test that called it, which then goes on
    // without a saved list.
    ASSERT_TRUE(core::save_recent(list));
  }

  // Runs the start-up task; the one event it sent and the warning it logged, if any.
  std::pair<shell::Event, std::optional<std::string>> run() {
    // Has to exist before the call, or a warning logged during it would not be captured.
    base::log::CaptureLog log;
    auto_open_last_vault(app(), OpenVaultOptions{watcher_.starter()});
    const auto all = events_.all();
    EXPECT_EQ(all.size(), 1u);
    const auto warned = log.find("auto-open last vault failed", base::log::Level::Warn);
    EXPECT_LE(warned.size(), 1u);
    std::optional<std::string> warning;
    if (!warned.empty()) {
      EXPECT_EQ(warned[0].target, "velloran_lib");
      warning = warned[0].field("error");
    }
    // The size check above does not stop the run, so an empty list still needs a value here.
    return {all.empty() ? shell::Event{} : all[0], warning};
  }
};

TEST_F(AutoOpenTest, NoRecentList) {
  auto [event, warning] = run();
  EXPECT_EQ(event.name, "vault://onboarding");
  EXPECT_EQ(event.payload, Json(nullptr));
  EXPECT_EQ(warning, std::nullopt);
}

TEST_F(AutoOpenTest, LastVaultFolderDeleted) {
  remember((home_ / "gone").string());
  auto [event, warning] = run();
  EXPECT_EQ(event.name, "vault://onboarding");
  EXPECT_EQ(warning, std::nullopt);
}

TEST_F(AutoOpenTest, LastVaultIsNowAFile) {
  const auto file = home_ / "file";
  std::ofstream(file) << "x";
  remember(file.string());
  auto [event, warning] = run();
  EXPECT_EQ(event.name, "vault://onboarding");
  EXPECT_EQ(warning, "vault path is invalid: not a directory: " + file.string());
}

TEST_F(AutoOpenTest, DataFolderRemoved) {
  const auto root = make_vault("v", {{"a.md", "A\n"}});
  remember(root.string());
  auto [event, warning] = run();
  EXPECT_EQ(event.name, "vault://onboarding");
  EXPECT_EQ(warning, std::nullopt);
  EXPECT_FALSE(fs::exists(data_dir_of(root))) << "nothing was created";
  EXPECT_FALSE(*state_.vault().read());
}

TEST_F(AutoOpenTest, OpenFails) {
  const auto root = make_vault("v");
  const auto data = data_dir_of(root);
  fs::create_directories(data);
  // The manifest exists, so the check for it passes; schema version 3 instead of 1 makes
  // open_vault the step that fails.
  std::ofstream(data / "workspace.toml") << "schema_version = 3\nvault_path = \"x\"\ncreated_at = 1\nlast_mounted_at = 1\n";
  remember(root.string());
  auto [event, warning] = run();
  EXPECT_EQ(event.name, "vault://onboarding");
  EXPECT_EQ(warning, "workspace manifest schema mismatch: got 3, expected 1");
}

TEST_F(AutoOpenTest, LastVaultOpens) {
  // There is no remember() here: the first open has to leave the recent entry and the manifest
  // that run() depends on. Its events are cleared so that run() counts its own.
  const auto root = make_vault("v");
  fs::create_directory(root / ".obsidian");
  ASSERT_TRUE(open(root, true));
  events_.clear();
  auto [event, warning] = run();
  EXPECT_EQ(event.name, "vault://opened");
  EXPECT_EQ(event.payload.dump(), Json({{"vault_path", root.string()},
                                        {"workspace_dir", data_dir_of(root).string()},
                                        {"has_obsidian", true}})
                                      .dump());
  EXPECT_EQ(warning, std::nullopt);
}

TEST(SecondInstance, BringsTheMainWindowForward) {
  auto backend = std::make_shared<shell::HeadlessBackend>();
  shell::BuiltInContext context;
  shell::WindowSettings main;
  main.label = "main";
  context.config.windows.push_back(main);
  auto app = shell::Builder().build(std::move(context), backend);
  ASSERT_TRUE(app);
  const auto handle = app->handle();
  std::thread loop([&] { app->run(); });
  std::promise<void> started;
  // The posted task fulfils the promise once the loop is running, so the window is not touched
  // before then.
  handle.run_on_main_thread([&] { started.set_value(); });
  started.get_future().wait();

  backend->minimize_window("main");
  on_second_instance(handle, {"velloran", "--whatever"}, "/elsewhere");
  handle.exit(0);
  // Joining first means the loop thread has ended before the window is read and before app goes
  // out of scope.
  loop.join();
  const auto window = backend->window("main").value();
  EXPECT_EQ(window.requests, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_TRUE(window.visible);
  EXPECT_FALSE(window.minimized);
  EXPECT_TRUE(window.focused);
}

TEST(SecondInstance, NoMainWindow) {
  auto app = shell::Builder().build(shell::BuiltInContext{}, std::make_shared<shell::HeadlessBackend>());
  ASSERT_TRUE(app);
  on_second_instance(app->handle(), {}, {});
}

}  // namespace
}  // namespace velloran::app
