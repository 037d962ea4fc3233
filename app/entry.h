// The program entry's choice between the desktop program and MCP mode, and MCP mode's frame:
// logging on standard error, running the server and turning its failure into an exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velloran::app {

enum class Mode { Desktop, Mcp };

// MCP mode when the first argument after the program path is exactly "mcp".
Mode select_mode(const std::vector<std::string>& args);

// The message for the first argument that is not UTF-8 ("InvalidArg: ..."), if any.
std::optional<std::string> non_utf8_argument(const std::vector<std::string>& args);

// Runs MCP mode with the arguments after "mcp"; returns the process exit code. Arguments that
// are not UTF-8 are refused with exit code 1.
int run_mcp_mode(const std::vector<std::string>& args);

// The desktop program (desktop.cpp); returns the process exit code.
int run_app();

}  // namespace velloran::app
