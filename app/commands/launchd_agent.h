// The login agent that starts the MCP HTTP server of a vault at every login on macOS: a per-user
// launchd agent file under ~/Library/LaunchAgents, loaded and unloaded with launchctl. The home
// folder, the program path and the running of "id" and "launchctl" come from the caller, so the
// procedure is the same on every system and testable anywhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/ipc_error.h"
#include "base/result.h"
#include "platform/child_process.h"

namespace velloran::app {

// The TCP port of the MCP HTTP server that the settings page shows, probes and registers.
inline constexpr std::uint16_t kMcpHttpPort = 8787;

using ProcessRunner = std::function<base::Result<platform::ProcessOutput, std::error_code>(
    const std::string& program, const std::vector<std::string>& args)>;

struct LaunchdHost {
  std::optional<std::filesystem::path> home;
  ProcessRunner run;
  std::function<base::Result<std::filesystem::path, std::error_code>()> current_exe;
};

// The agent's label: the product's reverse domain followed by ".mcp-http".
std::string_view launchd_label();

// "&", "<" and ">" as entities, "&" first; quotes stay (the texts stand in element content).
std::string xml_escape(std::string_view text);

// The agent file's 19 lines: run `program` with "mcp --vault <vault> --http 0.0.0.0:<port>" at
// load and login, again whenever it ends, standard error to /tmp/velloran-mcp-http.log.
std::string launchd_agent_plist(std::string_view label, std::string_view program, std::string_view vault,
                                std::uint16_t port);

// ~/Library/LaunchAgents/<label>.plist.
std::filesystem::path launchd_agent_path(const std::filesystem::path& home);

// Registers the agent for `vault_root` (replacing any earlier one, whichever vault it served)
// or removes it. Errors: "home directory not found", "current_exe: {}", "write plist: {}",
// "launchctl: {}", "launchctl bootstrap failed: {launchctl's standard error}", all kind "Io".
base::Result<void, IpcError> set_launchd_autostart(const LaunchdHost& host, const std::filesystem::path& vault_root,
                                                   bool enabled);

// Whether the agent file exists.
bool launchd_autostart_registered(const std::optional<std::filesystem::path>& home);

}  // namespace velloran::app
