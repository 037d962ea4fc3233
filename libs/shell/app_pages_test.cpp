/*
 * Checks path resolution, media types and policy building by calling the page functions directly,
 * without a running application. Three tests read the shared front-end tables through
 * EmbeddedAssets, while the last one uses a tiny Assets of its own to reach the 404. Expected hash
 * sources are read from the same assets rather than written out, so the tests hold when the pages'
 * scripts or styles change.
 */
#include "shell/app_pages.h"

#include <gtest/gtest.h>

#include <map>

#include "shell/embedded_assets.h"

namespace velloran::shell::testing {
const AssetTables& front_end_tables();
}  // namespace velloran::shell::testing

namespace velloran::shell {
namespace {

// Both directives that take hashes have another one after them, so the sources must be inserted
// inside the text, not added at its end. The separators are already "; ", so splitting and
// rejoining changes nothing else.
constexpr std::string_view kPolicy =
    "default-src 'self'; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "connect-src ipc: http://ipc.localhost";

TEST(AppPages, EveryAddressGetsAFileAndUnknownOnesTheStartPage) {
  const EmbeddedAssets assets(testing::front_end_tables());
  struct Case {
    const char* path;
    const char* served;
    const char* type;
  };
  // "/about/" loses its slash and matches at the second candidate, "/about.html"; "/notes" needs
  // the third, "/notes/index.html". The ".txt" type is not in the table of app_media_type and
  // comes from its fallback.
  const Case cases[] = {
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/about", "/about.html", "text/html; charset=utf-8"},
      {"/about/", "/about.html", "text/html; charset=utf-8"},
      {"/notes", "/notes/index.html", "text/html; charset=utf-8"},
      {"/notes/", "/notes/index.html", "text/html; charset=utf-8"},
      {"/assets/app.js", "/assets/app.js", "text/javascript; charset=utf-8"},
      {"/assets/style.css", "/assets/style.css", "text/css; charset=utf-8"},
      {"/assets/font.woff2", "/assets/font.woff2", "font/woff2"},
      {"/assets/a%20b.txt", "/assets/a b.txt", "text/plain"},
      // In-page routes, other spellings and malformed addresses: the start page.
      {"/note/01HZX", "/index.html", "text/html; charset=utf-8"},
      {"/INDEX.HTML", "/index.html", "text/html; charset=utf-8"},
      {"/assets/APP.js", "/index.html", "text/html; charset=utf-8"},
      {"/assets/", "/index.html", "text/html; charset=utf-8"},
      {"/%zz", "/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const PageResponse r = serve_app_page(assets, c.path, kPolicy, true);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.key, c.served) << c.path;
    // Compares a string with an optional, so a served key that is not stored fails here too.
    EXPECT_EQ(r.body, assets.get_asset(c.served)) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    // The type is that of the served file: "/assets/APP.js" ends up at the start page and
    // therefore carries a policy, while "/assets/app.js" has none.
    EXPECT_EQ(r.csp.has_value(), std::string_view(c.type).starts_with("text/html")) << c.path;
  }
}

TEST(AppPages, PolicyOfAPageCarriesItsHashSources) {
  const EmbeddedAssets assets(testing::front_end_tables());
  std::string scripts;
  std::string styles;
  // Each source gets a leading space and keeps its order within its kind, which is the form
  // policy_with_hashes appends, so both strings can be spliced into the expected policy as they
  // are.
  for (const auto& h : assets.page_csp_hashes("/index.html")) {
    ((h.kind == CspHashSource::Kind::Script ? scripts : styles) += ' ') += h.source;
  }
  // With no style hashes the comparison below would pass even if styles were never added.
  ASSERT_FALSE(styles.empty());
  const PageResponse r = serve_app_page(assets, "/", kPolicy, true);
  ASSERT_TRUE(r.csp);
  EXPECT_EQ(*r.csp, "default-src 'self'; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'" + styles +
                        "; script-src 'self'" + scripts + "; connect-src ipc: http://ipc.localhost");

  // Without hashes the policy goes out as configured; an empty policy sends no header.
  EXPECT_EQ(serve_app_page(assets, "/", kPolicy, false).csp, std::string(kPolicy));
  EXPECT_EQ(serve_app_page(assets, "/", "", true).csp, std::nullopt);
}

TEST(AppPages, DirectivesThePolicyLacksAreNotCreated) {
  const EmbeddedAssets assets(testing::front_end_tables());
  struct Case {
    const char* policy;
    const char* expected;  // "#" marks where the page's script sources go
  };
  // The second row drops the empty pieces around ";;" and after the last ";", and trims the blanks
  // about "img-src". The third matches the name without regard to case but sends it as spelled,
  // and keeps 'none' in front of the hashes.
  const Case cases[] = {
      {"default-src 'self'", "default-src 'self'"},
      {"default-src 'self';;  img-src data: ;", "default-src 'self'; img-src data:"},
      {"SCRIPT-SRC 'none'", "SCRIPT-SRC 'none'#"},
      {"script-src-elem 'self'", "script-src-elem 'self'"},
  };
  std::string scripts;
  for (const auto& h : assets.page_csp_hashes("/about.html")) {
    if (h.kind == CspHashSource::Kind::Script) (scripts += ' ') += h.source;
  }
  for (const auto& c : cases) {
    std::string expected = c.expected;
    if (const auto at = expected.find('#'); at != std::string::npos) expected.replace(at, 1, scripts);
    EXPECT_EQ(policy_with_hashes(c.policy, assets, "/about.html"), expected) << c.policy;
  }
}

// Assets without a start page: an unknown address is a plain 404.
TEST(AppPages, NoStartPageIsNotFound) {
  class OneFile final : public Assets {
   public:
    // Without "/index.html", the last fallback fails as well, which is the one way to a 404.
    std::optional<std::string> get_asset(std::string_view key) const override {
      return key == "/app.js" ? std::optional<std::string>("x()") : std::nullopt;
    }
    std::vector<std::pair<std::string_view, std::string_view>> iterate_assets() const override { return {}; }
    std::vector<CspHashSource> page_csp_hashes(std::string_view) const override { return {}; }
  };
  const OneFile assets;
  // A file found by its own key does not depend on the start page.
  EXPECT_EQ(serve_app_page(assets, "/app.js", kPolicy, true).status, 200);
  const PageResponse r = serve_app_page(assets, "/", kPolicy, true);
  EXPECT_EQ(r.status, 404);
  // The 404 returns before the policy step, so it has no header although a policy was passed.
  EXPECT_EQ(r.csp, std::nullopt);
}

}  // namespace
}  // namespace velloran::shell
