/*
 * Checks the start of MCP mode from the argument list inwards: choosing the mode, refusing text
 * that is not UTF-8, reading the options, failing on a bad vault or address, and picking the model
 * folder. The start-up tests call run_mcp and run_mcp_http directly and expect an error text, so
 * each input must fail before serving begins; one that got through would block the test. Files and
 * the recent list live in temporary folders.
 */
#include "app/mcp_stdio.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/entry.h"
#include "base/testing/temp_dir.h"
#include "core/recent.h"
#include "platform/testing/scoped_env.h"

namespace velloran::app {
namespace {

using Args = std::vector<std::string>;

// Each list starts with the program name, so the mode word is looked for in the second place and
// compared as a whole: other case, a trailing space or leading dashes all give the desktop mode,
// and so does an empty list.
TEST(ModeSelection, OnlyExactlyMcpInFirstPlace) {
  const std::pair<Args, Mode> cases[] = {
      {{"velloran"}, Mode::Desktop},
      {{"velloran", "mcp"}, Mode::Mcp},
      {{"velloran", "mcp", "--vault", "v"}, Mode::Mcp},
      {{"velloran", "MCP"}, Mode::Desktop},
      {{"velloran", "mcp "}, Mode::Desktop},
      {{"velloran", "--mcp"}, Mode::Desktop},
      {{"velloran", "x", "mcp"}, Mode::Desktop},
      {{}, Mode::Desktop},
  };
  for (const auto& [args, mode] : cases) EXPECT_EQ(select_mode(args), mode) << ::testing::PrintToString(args);
}

TEST(McpArgs, ArgumentsThatAreNotUtf8AreRefused) {
  EXPECT_EQ(non_utf8_argument({"--vault", "/home/me/ノート"}), std::nullopt);
  // The message stays printable: each of the two bad bytes is replaced by U+FFFD, which is EF BF
  // BD in UTF-8.
  EXPECT_EQ(non_utf8_argument({"--vault", "/home/me/\xff\xfe"}),
            "InvalidArg: argument is not valid UTF-8 text: /home/me/\xEF\xBF\xBD\xEF\xBF\xBD");
  // 0xC3 opens a two-byte sequence whose second byte is missing.
  EXPECT_EQ(run_mcp_mode({"--vault", "/tmp/\xc3"}), 1);
}

TEST(McpArgs, FirstOccurrenceOfEachOption) {
  struct Case {
    Args args;
    std::optional<std::string> vault;
    std::optional<std::string> http;
  };
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{"--vault"}, std::nullopt, std::nullopt},
      {{"--vault="}, "", std::nullopt},
      {{"--vault", ""}, "", std::nullopt},
      {{"--vault", "A", "--vault", "B"}, "A", std::nullopt},
      {{"--vault=A", "--vault", "B"}, "A", std::nullopt},
      {{"--vault", "A", "--vault=B"}, "A", std::nullopt},
      {{"--vaultA", "x", "--vault-x", "y"}, std::nullopt, std::nullopt},
      {{"--http"}, std::nullopt, std::nullopt},
      {{"--http="}, std::nullopt, ""},
      {{"--http=127.0.0.1:1", "--http", "x"}, std::nullopt, "127.0.0.1:1"},
      {{"--vault", "--http", "127.0.0.1:1"}, "--http", "127.0.0.1:1"},
      {{"--Vault", "A", "extra", "--http", "[::1]:2"}, std::nullopt, "[::1]:2"},
  };
  for (const auto& c : cases) {
    const McpArgs a = parse_mcp_args(c.args);
    EXPECT_EQ(a.vault, c.vault) << ::testing::PrintToString(c.args);
    EXPECT_EQ(a.http, c.http) << ::testing::PrintToString(c.args);
  }
}

TEST(McpStartup, VaultErrorsEndTheRun) {
  base::testing::TempDir dir;
  platform::testing::ScopedEnv env;
  // Points the user folders into the temporary one, so the first cases find no last vault and the
  // list saved further down stays out of the real user's data.
  env.set("HOME", dir.path().string()).set("XDG_DATA_HOME", (dir / "data").string());
  const std::string missing = (dir / "missing").string();
  struct Case {
    Args args;
    std::string message_start;
  };
  const Case cases[] = {
      {{}, "no vault specified: pass --vault <path>, or open a vault in the Velloran app first"},
      {{"--vault"}, "no vault specified: pass --vault <path>, or open a vault in the Velloran app first"},
      {{"--http", "127.0.0.1:1"}, "no vault specified: "},
  };
  for (const auto& c : cases) {
    auto r = run_mcp(c.args);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.message_start)) << r.error();
  }
  // An empty or unknown folder fails at the vault check, not with "no vault specified".
  for (const Args& args : {Args{"--vault="}, Args{"--vault", missing}, Args{"--vault", "--http", "127.0.0.1:1"}}) {
    // In the third list the vault is the text "--http", so the run fails on that folder and the
    // address is not used.
    auto r = run_mcp(args);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().starts_with("no vault specified")) << r.error();
  }
  // A folder the desktop program never opened has no index to serve.
  std::filesystem::create_directories(dir / "never opened");
  // The message prints the root that the vault check answered. The whole text is compared, so the
  // expected path is brought to its canonical spelling first.
  const std::string never = std::filesystem::canonical(dir / "never opened").string();
  auto unindexed = run_mcp({"--vault", never});
  ASSERT_FALSE(unindexed);
  EXPECT_EQ(unindexed.error(), "the vault " + never +
                                   " has no index yet: open it once in the Velloran app, which makes its index, then "
                                   "start velloran mcp again");
  // Without "--vault" the last vault of the recent list is taken: here one that is gone.
  ASSERT_TRUE(core::save_recent(core::RecentList{{missing}, missing}));
  // The address is well-formed, but the vault is checked before it is read, so the error speaks of
  // the missing folder.
  auto r = run_mcp({"--http", "127.0.0.1:1"});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().starts_with("no vault specified")) << r.error();
  EXPECT_NE(r.error().find("missing"), std::string::npos) << r.error();
}

TEST(McpStartup, HttpAddressErrors) {
  base::testing::TempDir dir;
  const std::pair<const char*, const char*> cases[] = {
      {"localhost:8787",
       "invalid --http address 'localhost:8787': invalid socket address syntax (例: 127.0.0.1:8787 / 0.0.0.0:8787)"},
      {"", "invalid --http address '': invalid socket address syntax (例: 127.0.0.1:8787 / 0.0.0.0:8787)"},
  };
  for (const auto& [address, message] : cases) {
    // A server without vault or pool is enough here, since the address is parsed before the server
    // is handed on.
    auto r = run_mcp_http(address, dir.path(), std::make_shared<mcp::McpServer>());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), message);
  }
  // The token is made only after the address was read.
  EXPECT_FALSE(std::filesystem::exists(dir / "mcp_http_token"));
}

// The candidates are filled from the last in the search order to the first, so each new folder has
// to displace the result of the step before.
TEST(ModelFolder, FirstCandidateHoldingTheModelFile) {
  base::testing::TempDir dir;
  const auto exe = dir / "a" / "b" / "bin";
  // The folder must exist for ".." below it to resolve. Its depth keeps "../../app" inside the
  // temporary folder, as "a/app".
  std::filesystem::create_directories(exe);
  EXPECT_EQ(find_mcp_model_dir_in(exe), std::nullopt);

  // One byte will do as the model, because the search looks only for the entry and does not read
  // it.
  auto put_model = [](const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "model_q4.onnx") << "x";
  };
  // No tokenizer.json needed for the folder to be chosen.
  put_model(exe / "resources/embeddinggemma");
  EXPECT_EQ(find_mcp_model_dir_in(exe), exe / "resources/embeddinggemma");
  put_model(exe / "../../app/resources/embeddinggemma");
  EXPECT_EQ(find_mcp_model_dir_in(exe), exe / "../../app/resources/embeddinggemma");
  put_model(exe / "../Resources/embeddinggemma");
  EXPECT_EQ(find_mcp_model_dir_in(exe), exe / "../Resources/embeddinggemma");
  // A folder without the model file does not count.
  std::filesystem::create_directories(exe / "../Resources/resources/embeddinggemma");
  EXPECT_EQ(find_mcp_model_dir_in(exe), exe / "../Resources/embeddinggemma");
}

}  // namespace
}  // namespace velloran::app
