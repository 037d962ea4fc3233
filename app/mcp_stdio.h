// MCP mode of the program: reading its command line, opening the vault's index, finding the
// embedding model and serving MCP over standard input and output or streamable HTTP.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "mcp/server.h"

namespace velloran::app {

// The options of MCP mode: "--vault <path>" / "--vault=<path>" and "--http <addr>" /
// "--http=<addr>". Each is looked for separately; only its first occurrence counts; a bare
// option as the last argument counts as absent. Everything else is ignored.
struct McpArgs {
  std::optional<std::string> vault;
  std::optional<std::string> http;
};
McpArgs parse_mcp_args(const std::vector<std::string>& args);

// The first of the model folder candidates beside the program file at `exe_dir` that holds an
// entry named "model_q4.onnx".
std::optional<std::filesystem::path> find_mcp_model_dir_in(const std::filesystem::path& exe_dir);
// The same beside the running program.
std::optional<std::filesystem::path> find_mcp_model_dir();

// The whole MCP mode: start-up, then serving until standard input closes (stdio) or the HTTP
// server fails. The error is one message text.
base::Result<void, std::string> run_mcp(const std::vector<std::string>& args);

// The HTTP branch: address check, token, banner on standard error, then serving. Returns only
// on failure.
base::Result<void, std::string> run_mcp_http(const std::string& address, const std::filesystem::path& data_dir,
                                             std::shared_ptr<mcp::McpServer> server);

}  // namespace velloran::app
