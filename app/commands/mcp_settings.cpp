// MCP settings commands: the client configuration, the HTTP server's address and token, and its
// login autostart.
#include <fmt/format.h>

#include <cstdlib>

#include "app/commands/commands.h"
#include "app/commands/helpers.h"
#include "app/commands/launchd_agent.h"
#include "base/log.h"
#include "core/mcp_token.h"
#include "core/vault.h"
#include "platform/files.h"
#include "platform/network.h"
#include "platform/child_process.h"

namespace velloran::app::commands {

namespace {

namespace fs = std::filesystem;
using base::Json;

// Bounds how long the port probe can hold up mcp_http_info.
constexpr std::chrono::milliseconds kProbeTimeout{300};

// The running program's path for display; "velloran" when the system cannot tell it.
std::string program_path() {
  auto exe = platform::current_exe();
  return exe ? strip_verbatim_prefix(*exe) : std::string("velloran");
}

// A path for the start command: in double quotes as it is, or, when it holds a character the
// shell would still interpret inside double quotes (or a quote), in single quotes, so that
// pasting the command never runs anything else.
std::string shell_word(std::string_view path) {
  if (path.find_first_of("\"$`\\'") == std::string_view::npos) return fmt::format("\"{}\"", path);
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

IpcError token_error(const core::McpTokenError& e) { return IpcError{"Io", "token: " + e.to_string(), true}; }

// Finds the data folder of the open vault, with either failure already in the form a reply needs.
// root is written only on success, so a caller must check the result before using it.
base::Result<fs::path, IpcError> open_data_dir(AppState& state, fs::path* root = nullptr) {
  auto vault = open_vault_handle(state);
  if (!vault) return base::fail(std::move(vault.error()));
  auto data_dir = core::vault_data_dir(vault->root);
  if (!data_dir) return base::fail(ipc_error_from_vault_error(data_dir.error()));
  if (root) *root = vault->root;
  return std::move(*data_dir);
}

#ifdef __APPLE__
LaunchdHost launchd_host() {
  LaunchdHost host;
  // An empty HOME counts as none. Taken as a path, it would put the agent file under a Library
  // folder relative to the working directory.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') host.home = home;
  host.run = platform::run_captured;
  host.current_exe = platform::current_exe;
  return host;
}
#endif

}  // namespace

// Works without an open vault too: the arguments are then just "mcp".
Reply mcp_config(CommandCall& call) {
  std::optional<std::string> vault;
  {
    // The path is copied out inside this block, so the slot is let go before the rest of the reply
    // is built.
    auto slot = call.state().vault().read();
    if (*slot) vault = strip_verbatim_prefix((*slot)->root);
  }
  McpConfig config;
  config.command = program_path();
  config.args = {"mcp"};
  if (vault) {
    config.args.push_back("--vault");
    config.args.push_back(*vault);
  }
  Json server = Json::object();
  server["command"] = config.command;
  server["args"] = config.args;
  Json snippet = Json::object();
  snippet["mcpServers"]["velloran"] = std::move(server);
  // If the dump throws, the snippet stays empty and the reply still carries the command and its
  // arguments.
  try {
    config.snippet = snippet.dump(2);
  } catch (const Json::exception&) {
    config.snippet.clear();
  }
  return ok(config);
}

Reply mcp_http_info(CommandCall& call) {
  base::log::Span span("mcp_http_info");
  fs::path root;
  auto data_dir = open_data_dir(call.state(), &root);
  if (!data_dir) return base::fail(std::move(data_dir.error()));
  // Asking for the information can create the token: a missing or blank token file gets a new one
  // here.
  auto token = core::read_or_create_mcp_token(*data_dir);
  if (!token) return base::fail(token_error(token.error()));
  McpHttpInfo info;
  info.token = std::move(*token);
  // The address is the one other machines on the network use, while the start command listens on
  // all interfaces.
  info.url = fmt::format("http://{}:{}/mcp", platform::lan_ipv4_address(), kMcpHttpPort);
  info.serve_command = fmt::format("{} mcp --vault {} --http 0.0.0.0:{}", shell_word(program_path()),
                                   shell_word(strip_verbatim_prefix(root)), kMcpHttpPort);
  info.running = platform::tcp_accepts("127.0.0.1", kMcpHttpPort, kProbeTimeout);
  return ok(info);
}

// Makes a new token whether or not one exists; mcp_http_info returns the new one from then on.
Reply mcp_http_regenerate_token(CommandCall& call) {
  base::log::Span span("mcp_http_regenerate_token");
  auto data_dir = open_data_dir(call.state());
  if (!data_dir) return base::fail(std::move(data_dir.error()));
  auto token = core::generate_mcp_token(*data_dir);
  if (!token) return base::fail(token_error(token.error()));
  return ok(*token);
}

// Needs no open vault, and true does not tell which vault the agent serves.
Reply mcp_http_autostart_get(CommandCall&) {
#ifdef __APPLE__
  return ok(launchd_autostart_registered(launchd_host().home));
#else
  return ok(false);
#endif
}

// On macOS a vault must be open for disabling as well as enabling. Elsewhere the request is
// refused before the vault is looked at, so the error is the same with or without one.
Reply mcp_http_set_autostart(CommandCall& call) {
  const bool enabled = call.arg<bool>("enabled");
  base::log::Span span("mcp_http_set_autostart", {{"enabled", enabled}});
#ifdef __APPLE__
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  auto done = set_launchd_autostart(launchd_host(), vault->root, enabled);
  if (!done) return base::fail(std::move(done.error()));
  return ok(Unit{});
#else
  (void)call;
  return base::fail(IpcError{"Unsupported", "autostart is only supported on macOS", false});
#endif
}

}  // namespace velloran::app::commands
