/*
 * Checks the built-in context at two levels: the values it carries, and the thread it is built on.
 * The value tests call the builder directly, while the thread tests pass small callbacks to the
 * runner to observe the name, stack size, panics and failed creation. Values supplied by the build
 * are checked for their shape, the others for exact equality. The last test covers the path that
 * ends the process.
 */
#include "app/config/context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>

#include "base/base64.h"
#include "base/panic.h"

namespace velloran::app {
namespace {

// Spells out the whole policy, so a change to a directive, to their order or to the shell's scheme
// and host names shows up here.
TEST(BuiltInContext, PolicyText) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; img-src 'self' asset: http://asset.localhost https://asset.localhost data: https: "
            "blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src ipc: http://ipc.localhost");
}

TEST(BuiltInContext, CarriesTheConfiguredValues) {
  // Built on the test's own thread. Null assets are enough, since no page is served here.
  const shell::BuiltInContext ctx = generated_context(nullptr);
  const auto& c = ctx.config;
  EXPECT_EQ(c.product_name, "Velloran");
  EXPECT_EQ(c.version, "0.0.45");
  // The identifier comes from the build, so only its form is checked: two dots, as in a three-part
  // reverse domain name.
  EXPECT_EQ(std::ranges::count(c.identifier, '.'), 2) << c.identifier;
  EXPECT_EQ(ctx.package.name, "Velloran");
  EXPECT_EQ(ctx.package.version, (shell::SemVer{0, 0, 45, "", ""}));
  EXPECT_EQ(ctx.package.crate_name, "velloran");

  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Velloran");
  EXPECT_EQ(w.size, (shell::LogicalSize{1280, 800}));
  EXPECT_EQ(w.min_size, (shell::LogicalSize{720, 480}));
  EXPECT_FALSE(w.max_size.has_value());
  EXPECT_FALSE(w.position.has_value());
  EXPECT_FALSE(w.center || w.maximized || w.fullscreen);
  EXPECT_FALSE(w.drag_drop_enabled) << "drops must reach the page";
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_TRUE(w.create && w.visible && w.focus && w.resizable);

  EXPECT_EQ(c.security.csp, content_security_policy());
  EXPECT_EQ(c.security.asset_protocol.scope_allow, std::vector<std::string>{"**"});
  EXPECT_FALSE(c.security.asset_protocol.enable);
  EXPECT_TRUE(c.security.add_csp_hashes);
  EXPECT_FALSE(c.with_global_api);
  EXPECT_EQ(c.build.frontend_dist, "../apps/desktop/dist");
  EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns", "icons/icon.ico"}));

  // The updater's settings: exactly "endpoints" then "pubkey".
  ASSERT_EQ(c.plugins.size(), 1u);
  const base::Json& updater = c.plugins.at("updater");
  ASSERT_EQ(updater.size(), 2u);
  EXPECT_EQ(updater.begin().key(), "endpoints");
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  // Another build value, so only the scheme and the end of the path are fixed.
  const std::string endpoint = updater["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/updater/latest.json")) << endpoint;
  // A minisign public key file, base64 of its two lines: a comment, then "Ed", the key id and
  // the 32-byte key.
  const std::string pubkey = updater["pubkey"];
  EXPECT_EQ(pubkey.size(), 152u);
  const auto file = base::base64_decode(pubkey);
  ASSERT_TRUE(file.has_value());
  const std::string text(file->begin(), file->end());
  ASSERT_TRUE(text.starts_with("untrusted comment: ")) << text;
  const auto nl = text.find('\n');
  // Takes the second line, from after the first newline up to the next. Without a closing newline
  // find gives npos, the count stays huge and substr runs to the end.
  const auto key = base::base64_decode(text.substr(nl + 1, text.find('\n', nl + 1) - nl - 1));
  ASSERT_TRUE(key.has_value());
  // 2 bytes of "Ed", 8 of key id and 32 of key make 42.
  EXPECT_EQ(key->size(), 42u);
  EXPECT_EQ((*key)[0], 'E');
  EXPECT_EQ((*key)[1], 'd');

  EXPECT_EQ(ctx.default_window_icon.width, 32u);
  EXPECT_EQ(ctx.default_window_icon.height, 32u);
  // 32 by 32 pixels at 4 bytes each make 4096.
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  EXPECT_FALSE(ctx.app_icon.has_value());
}

TEST(ContextThread, HasItsNameAndAnEightMebibyteStack) {
  std::size_t stack = 0;
  char name[32] = {};
  // A failing ASSERT returns from the lambda only, not from the test. stack or name then keeps its
  // zero value, and the checks after the join fail as well.
  const auto ran = run_on_context_thread([&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    ASSERT_EQ(pthread_attr_getstacksize(&attr, &stack), 0);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
  });
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(*ran);
  EXPECT_EQ(stack, 8'388'608u);
  EXPECT_STREQ(name, "context-builder");
}

TEST(ContextThread, ReportsAPanicInsideAndAThreadThatCannotStart) {
  auto previous = base::take_panic_hook();
  std::vector<std::string> reports;
  base::set_panic_hook([&](const base::PanicInfo& info) { reports.push_back(info.thread_name + ": " + info.message); });
  const auto panicked = run_on_context_thread([] { base::panic("version does not parse"); });
  // No system reserves this much address space for one stack.
  const auto impossible = run_on_context_thread([] {}, std::size_t{1} << 62);
  // Restored before the first assertion: a failing ASSERT leaves the test early, and the hook
  // would then still refer to the destroyed reports vector.
  base::set_panic_hook(previous);
  ASSERT_TRUE(panicked.has_value());
  EXPECT_FALSE(*panicked);
  // Exactly one entry: the thread that could not start gave an error without panicking.
  EXPECT_EQ(reports, std::vector<std::string>{"context-builder: version does not parse"});
  ASSERT_FALSE(impossible.has_value());
}

TEST(ContextThread, BuildsTheContextOnce) {
  int builds = 0;
  const shell::BuiltInContext ctx = create_context_on_thread([&](std::optional<shell::BuiltInContext>& slot) {
    // A plain int is enough, because the builder thread has been joined before the test reads it.
    ++builds;
    context_creation_thread(nullptr, slot);
  });
  EXPECT_EQ(builds, 1);
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  EXPECT_EQ(ctx.config.windows[0].label, "main");
  EXPECT_FALSE(ctx.permissions.allowed_commands.empty());
}

// The report's position within the source file falls between the two matched substrings and stays
// unchecked. Together they fix the order: the panic report comes first, and the closing line comes
// last with nothing after it.
TEST(ContextThreadDeathTest, APanicWhileBuildingEndsTheProcessWith101) {
  // A fork of a process with threads can hang in the child: run the statement in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Substrings, not a regular expression: this binary links a second regcomp() whose compiled
  // form the sanitizers' regexec() does not understand.
  EXPECT_EXIT(create_context_on_thread([](std::optional<shell::BuiltInContext>&) { base::panic("bad dev url"); }),
              ::testing::ExitedWithCode(101),
              ::testing::AllOf(::testing::StartsWith("thread 'context-builder' panicked at app/config/context_test.cpp:"),
                               ::testing::EndsWith(":\nbad dev url\n"
                                                   "velloran: the built-in context panicked while it was being created\n")));
}

}  // namespace
}  // namespace velloran::app
