/*
 * Sends the MCP settings commands through the app's call interface, with vaults in a temporary
 * home, and compares the JSON replies. The autostart expectations are those of a system other than
 * macOS. The last two tests belong together: McpSettingsNetns starts this same test binary again
 * in a new network namespace, where the otherwise disabled test checks the address and the port
 * probe. The expected address reaches it through environment variables.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "app/vault_test_support.h"
#include "core/mcp_token.h"
#include "platform/files.h"
#include "platform/testing/file_checks.h"

namespace velloran::app {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::Answer;

// The commands run inside the test process, so the program path they report is that of the test
// binary.
std::string exe_path() { return platform::current_exe().value().string(); }

bool is_token(const Json& t) {
  return t.is_string() && t.get<std::string>().size() == 64 &&
         t.get<std::string>().find_first_not_of("0123456789abcdef") == std::string::npos;
}

class McpSettingsTest : public testing::VaultAppTest {};

TEST_F(McpSettingsTest, WithoutAVault) {
  for (const char* command : {"mcp_http_info", "mcp_http_regenerate_token"}) {
    EXPECT_EQ(call(command).body, (Json{{"kind", "NoVault"}, {"message", "no vault is currently open"}, {"retriable", false}}))
        << command;
  }
  for (bool enabled : {true, false}) {
    // No vault is open here, and still the answer is "Unsupported" and not "NoVault": the system
    // is checked first.
    EXPECT_EQ(call("mcp_http_set_autostart", {{"enabled", enabled}}).body,
              (Json{{"kind", "Unsupported"}, {"message", "autostart is only supported on macOS"}, {"retriable", false}}));
  }
  const Answer get = call("mcp_http_autostart_get");
  EXPECT_TRUE(get.ok);
  EXPECT_EQ(get.body, false);

  const Answer config = call("mcp_config");
  ASSERT_TRUE(config.ok) << config.body;
  const std::string exe = exe_path();
  // The snippet is taken from the reply itself, so this line checks the other members and that
  // there are no more of them; the next one checks the snippet's text.
  EXPECT_EQ(config.body, (Json{{"command", exe}, {"args", {"mcp"}}, {"snippet", config.body["snippet"]}}));
  EXPECT_EQ(config.body["snippet"], "{\n  \"mcpServers\": {\n    \"velloran\": {\n      \"command\": \"" + exe +
                                        "\",\n      \"args\": [\n        \"mcp\"\n      ]\n    }\n  }\n}");
}

TEST_F(McpSettingsTest, ClientConfigurationOfTheOpenVault) {
  // A quote, a backslash and a tab all have to be escaped in JSON.
  const fs::path root = make_vault("Notes \"and\" \\ tabs\t");
  ASSERT_TRUE(open(root));
  const Answer a = call("mcp_config");
  ASSERT_TRUE(a.ok) << a.body;
  const std::string exe = exe_path();
  EXPECT_EQ(a.body["args"], (Json{"mcp", "--vault", root.string()}));
  // The paths escaped as JSON strings inside the snippet, members in the order written.
  const std::string escaped_root = Json(root.string()).dump();
  EXPECT_EQ(a.body["snippet"], "{\n  \"mcpServers\": {\n    \"velloran\": {\n      \"command\": \"" + exe +
                                   "\",\n      \"args\": [\n        \"mcp\",\n        \"--vault\",\n        " + escaped_root +
                                   "\n      ]\n    }\n  }\n}");
  // Makes sure the expected text really contains the escapes, so that the comparison above proves
  // something.
  EXPECT_NE(escaped_root.find("\\\\ tabs\\t"), std::string::npos) << escaped_root;
  EXPECT_EQ(call("mcp_config").body, a.body);

  // A folder name that is not UTF-8 is shown with U+FFFD.
  const fs::path odd = make_vault("odd\xFF");
  ASSERT_TRUE(open(odd));
  EXPECT_EQ(call("mcp_config").body["args"][2], (home_ / "odd\xEF\xBF\xBD").string());
}

TEST_F(McpSettingsTest, Token) {
  const fs::path root = make_vault("v");
  ASSERT_TRUE(open(root));
  const fs::path file = data_dir_of(root) / core::kMcpTokenFileName;
  // A file that is empty or holds only white space counts as having no token: a new one is made
  // and stored. The second call must return that one and not make another.
  for (const char* content : {"", " \n\t"}) {
    std::ofstream(file) << content;
    const Answer first = call("mcp_http_info");
    ASSERT_TRUE(first.ok) << first.body;
    EXPECT_TRUE(is_token(first.body["token"])) << first.body;
    EXPECT_EQ(platform::testing::read_all(file), first.body["token"]);
    EXPECT_EQ(call("mcp_http_info").body["token"], first.body["token"]);
  }
  fs::remove(file);
  const Json created = call("mcp_http_info").body["token"];
  EXPECT_TRUE(is_token(created));

  const Answer r1 = call("mcp_http_regenerate_token");
  const Answer r2 = call("mcp_http_regenerate_token");
  ASSERT_TRUE(r1.ok && r2.ok) << r1.body << r2.body;
  EXPECT_TRUE(is_token(r1.body) && is_token(r2.body));
  EXPECT_NE(r1.body, r2.body);
  EXPECT_NE(r1.body, created);
  // Of several new tokens, the last one is in force.
  EXPECT_EQ(call("mcp_http_info").body["token"], r2.body);

  // A token that cannot be read is reported, never replaced by looking at it.
  std::ofstream(file, std::ios::trunc) << "abc\xFF";
  EXPECT_EQ(call("mcp_http_info").body,
            (Json{{"kind", "Io"}, {"message", "token: read " + file.string() + ": stream did not contain valid UTF-8"}, {"retriable", true}}));
  EXPECT_EQ(platform::testing::read_all(file), "abc\xFF");

  // Regenerating where no file can be written.
  fs::remove(file);
  // A folder with something in it at the token's path can be neither opened as a file nor removed
  // as an empty folder, so creating the token must fail.
  fs::create_directories(file / "x");
  const Answer blocked = call("mcp_http_regenerate_token");
  EXPECT_EQ(blocked.body, (Json{{"kind", "Io"}, {"message", "token: create " + file.string()}, {"retriable", true}}));
}

TEST_F(McpSettingsTest, ServeCommandAndAddress) {
  const std::string exe = exe_path();
  struct Case {
    const char* folder;
    std::string vault_word;  // how the vault path appears, `{}` standing for the vault folder
  };
  // The characters in "R&D; (x) | y" mean nothing to a shell inside double quotes, so that path
  // keeps them, like the plain one. Each of the others holds one that needs single quotes.
  const Case cases[] = {
      {"plain notes", "\"{}\""},
      {"it's", "'{}'"},
      {"a$HOME", "'{}'"},
      {"run `id`", "'{}'"},
      {"say \"hi\"", "'{}'"},
      {"back\\slash", "'{}'"},
      {"R&D; (x) | y", "\"{}\""},
  };
  for (const auto& c : cases) {
    const fs::path root = make_vault(c.folder);
    ASSERT_TRUE(open(root));
    const Answer a = call("mcp_http_info");
    ASSERT_TRUE(a.ok) << a.body;
    std::string quoted_root = root.string();
    // Repeats the quoting rule for the expected text: inside single quotes, only a single quote
    // has to change.
    if (c.vault_word.front() == '\'') {
      std::string q;
      for (char ch : quoted_root) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
      quoted_root = q;
    }
    const std::string vault_word = std::regex_replace(c.vault_word, std::regex("\\{\\}"), quoted_root);
    EXPECT_EQ(a.body["serve_command"], "\"" + exe + "\" mcp --vault " + vault_word + " --http 0.0.0.0:8787") << c.folder;
    // The address depends on the machine, so only its form is checked; likewise "running" depends
    // on what listens on the port there.
    EXPECT_TRUE(std::regex_match(a.body["url"].get<std::string>(), std::regex(R"(http://\d+\.\d+\.\d+\.\d+:8787/mcp)")))
        << a.body["url"];
    EXPECT_TRUE(a.body["running"].is_boolean());

    // What a shell makes of the command: the program's arguments, the vault path unchanged.
    const std::string line = a.body["serve_command"].get<std::string>();
    // 13 is the length of " mcp --vault ", so the cut leaves just the quoted path. printf writes
    // one line per argument, so a path the shell split or expanded would not match.
    const std::string shown = base::testing::run_command(
        "printf '%s\\n' " + line.substr(line.find(" mcp --vault ") + 13, line.rfind(" --http") - line.find(" mcp --vault ") - 13));
    EXPECT_EQ(shown, root.string() + "\n") << line;
  }
}

// mcp_http_info in a network namespace of its own, where the routes, the addresses and what
// listens on port 8787 are the test's. The parent test starts this one in the namespace.
TEST_F(McpSettingsTest, DISABLED_InANetworkNamespace) {
  // Set by the parent test. It holds the address expected for the routes of this namespace.
  const char* url = std::getenv("VELLORAN_NETNS_URL");
  ASSERT_NE(url, nullptr) << "started by McpSettingsNetns";
  ASSERT_TRUE(open(make_vault("v")));
  const Answer a = call("mcp_http_info");
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(a.body["url"], url);
  EXPECT_EQ(a.body["running"], false) << "nothing listens";
  // The run without a network ends here: its loopback device is down, so there is nothing to
  // listen on.
  if (std::getenv("VELLORAN_NETNS_LISTEN") == nullptr) return;

  struct Case {
    const char* address;
    bool running;
  };
  for (const Case c : {Case{"127.0.0.1", true}, Case{"0.0.0.0", true}, Case{"10.1.2.3", false}}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Each round binds the same port again, which connections left over from the round before
    // could otherwise block.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8787);
    ::inet_pton(AF_INET, c.address, &addr.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << c.address;
    // No accept is needed: the kernel completes connections to a listening socket by itself, and
    // that is all the probe waits for.
    ASSERT_EQ(::listen(fd, 4), 0);
    EXPECT_EQ(call("mcp_http_info").body["running"], c.running) << c.address;
    ::close(fd);
  }
}

TEST(McpSettingsNetns, AddressAndProbe) {
  int status = -1;
  // Tried first with a command that does nothing, so a refusal by the kernel skips the test
  // instead of failing it. -r makes the user root inside the namespace, which the ip commands
  // need.
  const std::string probe = base::testing::run_command("unshare -rn true 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "the kernel refuses a user and network namespace (unshare -rn): " << probe;

  const std::string child = "'" + exe_path() +
                            "' --gtest_also_run_disabled_tests --gtest_filter=McpSettingsTest.DISABLED_InANetworkNamespace";
  // No route at all (the loopback device is down too): the address falls back to 127.0.0.1.
  const std::string offline = "VELLORAN_NETNS_URL=http://127.0.0.1:8787/mcp " + child;
  // a0 is listed first but carries no default route; v0 carries it with two addresses. Kernels
  // without the dummy device type get a tun device, which serves the same.
  const std::string routed =
      "add() { ip link add \"$1\" type dummy 2>/dev/null || ip tuntap add dev \"$1\" mode tun; }\n"
      "add a0 && add v0 || exit 77\n"
      "ip link set lo up && ip addr add 10.9.9.9/24 dev a0 && ip link set a0 up &&\n"
      "ip addr add 10.1.2.3/24 dev v0 && ip addr add 10.1.2.4/24 dev v0 && ip link set v0 up &&\n"
      "ip route add default dev v0 || exit 78\n"
      "VELLORAN_NETNS_URL=http://10.1.2.3:8787/mcp VELLORAN_NETNS_LISTEN=1 exec " + child;
  for (const auto& script : {offline, routed}) {
    // The script goes through a file because it contains quotes of its own; the process id keeps
    // test processes running side by side apart.
    const fs::path file = fs::temp_directory_path() / ("velloran-netns-" + std::to_string(::getpid()) + ".sh");
    std::ofstream(file) << script << "\n";
    const std::string out = base::testing::run_command("unshare -rn sh '" + file.string() + "' 2>&1", &status);
    fs::remove(file);
    if (status == 77) GTEST_SKIP() << "no network device can be made in the namespace: " << out;
    EXPECT_EQ(status, 0) << script << "\n" << out;
    // Status 0 is not enough, since a filter that matches no test also ends with 0. The line
    // proves that the inner test ran and passed.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace velloran::app
